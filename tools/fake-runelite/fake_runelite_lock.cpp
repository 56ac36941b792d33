// Holds RuneLite's settings lock as RuneLite does while it saves: a POSIX record lock over the whole
// file (lockf, like Java's FileChannel.lock), taken on the file named by the only argument. Prints
// "locked" once it holds the lock, then waits until it is killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDWR | O_CREAT, 0644);
    if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) return 1;
    std::puts("locked");
    std::fflush(stdout);
    for (;;) pause();
}
