// The kofa program: runs the driver and turns a fatal exit into the process exit status.
#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
    int status;
    try {
        status = kofa_main(argc, argv);
    } catch (const KofaExit& e) {
        status = e.status;
    }
    // A result stream that could not be written (a full disk, a closed pipe) must not end as success.
    FILE* out = result_stream();
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "* Error : results could not be written completely \n");
        if (status == 0) status = 1;
    }
    std::fflush(nullptr);
    return status;
}
