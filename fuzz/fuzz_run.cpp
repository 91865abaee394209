// Fuzz target: a whole run on fuzzed sequence files. The first input byte picks the options, the
// rest is the file content; a NUL byte in it splits it into a first and a second file. The run
// must end normally or through KofaExit with status 0 or 1, whatever the files hold.
//
// Option byte: bits 0-1 -r (3 reads as 2), bit 2 -l, bit 3 -c 1, bits 4-5 the seeds (default,
// one short seed, two short seeds, a seed of span 1), bits 6-7 -d 1, 5, 7 or 10 (the formats that
// rebuild the columns of each record).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// The working directory of this process, removed when it ends normally.
std::string g_dir;
void remove_dir() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_dir, ec);
}

void write_file(const char* name, const uint8_t* p, std::size_t n) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (n && std::fwrite(p, 1, n, f) != n) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/kofa-fuzz-run-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    g_dir = dir;
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, std::size_t n) {
    if (n < 1 || n > 65536) return -1;
    const uint8_t opt = in[0];
    const uint8_t* body = in + 1;
    const std::size_t len = n - 1;
    std::size_t split = len;
    for (std::size_t i = 0; i < len; ++i)
        if (body[i] == 0) {
            split = i;
            break;
        }

    std::vector<std::string> args{"kofa", "-o", "out.txt", "-r", std::to_string((opt & 3) == 3 ? 2 : opt & 3)};
    if (opt & 4) args.push_back("-l");
    if (opt & 8) args.insert(args.end(), {"-c", "1"});
    static const char* const kSeeds[] = {nullptr, "##@#-##", "#@#-#,##-#@#", "#"};
    if (const char* seeds = kSeeds[(opt >> 4) & 3]) args.insert(args.end(), {"-p", seeds});
    static const char* const kDisplay[] = {"1", "5", "7", "10"};
    args.insert(args.end(), {"-d", kDisplay[(opt >> 6) & 3]});
    write_file("a.fa", body, split);
    args.push_back("a.fa");
    if (split < len) {
        write_file("b.fa", body + split + 1, len - split - 1);
        args.push_back("b.fa");
    }

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        kofa_main(static_cast<int>(args.size()), argv.data());
    } catch (const KofaExit& e) {
        if (e.status != 0 && e.status != 1) std::abort();
    }
    ResetSettings();  // closes out.txt
    return 0;
}
