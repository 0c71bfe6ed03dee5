// Runs the fuzz target over each file of its saved corpus, once: the fuzzer's finds as an
// ordinary test, with any compiler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char* argv[]) {
    std::size_t files = 0;
    for (int n = 1; n < argc; ++n) {
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::directory_iterator{argv[n]}) {
            if (entry.is_regular_file()) {
                paths.push_back(entry.path());
            }
        }
        for (const auto& path : paths) {
            std::ifstream in{path, std::ios::binary};
            const std::string bytes{std::istreambuf_iterator<char>{in}, {}};
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
    }
    std::printf("%zu inputs replayed, every invariant held\n", files);
    return files > 0 ? 0 : 1;
}
