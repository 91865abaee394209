// The reader's fuzz target replayed on its committed inputs (seed corpus and every finding kept
// under fuzz/corpus/reader/), so the ordinary and the sanitizer builds check them too, without
// clang. A mismatch with the target's reference reading aborts, naming what differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_reader.cpp"

namespace {

TEST(HardeningFuzzReplay, ReaderInputsMatchTheReferenceReading) {
    const std::filesystem::path dir = std::filesystem::path(KOFA_TEST_DATA) / ".." / ".." / "fuzz" / "corpus" / "reader";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        testing::internal::CaptureStderr();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        testing::internal::GetCapturedStderr();
    }
    ResetSettings();
}

}  // namespace
