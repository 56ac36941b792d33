// A fuzz target built with the ordinary compiler: every input of its seed corpus, and every truncation of
// each, goes through the target once. The sanitizer preset makes this the corpus check of `make test`.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        for (std::size_t size = 0; size <= bytes.size(); ++size) LLVMFuzzerTestOneInput(data, size);
        ++inputs;
    }
    std::printf("replayed %zu inputs and their truncations\n", inputs);
    return inputs > 0 ? 0 : 1;
}
