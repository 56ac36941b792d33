// Stands in for a running RuneLite client: installed under the name RuneLite, it ignores its arguments
// (which the program reads from /proc) and waits until it is killed.
#include <unistd.h>

int main() {
    for (;;) pause();
}
