// The kofa program: runs the driver and turns a fatal exit into the process exit status.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "driver/driver.h"

namespace {

// A standard stream closed at start-up (`2>&-`) gets a placeholder before anything is opened, so
// that the -o file can never take its number and receive what was meant for another stream:
// /dev/null for the standard input and the error stream, and for the standard output a
// read-only descriptor, on which every result write fails, so that results sent to a closed
// standard output still end with the write error and status 1.
void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int placeholder = open("/dev/null", fd == 1 ? O_RDONLY : O_RDWR);
        // open() takes the lowest free number, which is fd itself since the lower ones are open.
        if (placeholder >= 0 && placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    guard_standard_streams();
    // Blocks of more than a megabyte (sequences, per-diagonal arrays, their work arrays) are
    // mapped on their own and go back to the system when freed. The allocator's default raises
    // that bound after the first large free, and the arrays of one strand's scan then land in
    // the heap and leave holes there that the next arrays do not fill: a fifth more peak memory
    // on a 5 Mb pair. A seed's key table and its counts (1 MiB each, and a few bytes) stay below
    // the bound: a record-by-record search allocates them again for every record, and mapping
    // and unmapping them each time cost page faults and, with threads, a flush of every core's
    // address translations per unmap, more than the search of a short record. Larger blocks in
    // the heap would be kept by each thread's arena and raise the peak of a threaded run.
    mallopt(M_MMAP_THRESHOLD, (1 << 20) + (64 << 10));
    // Worker threads allocate and free job buffers of a few hundred kilobytes all the time; with
    // the default bound their arenas hand the top of the heap back after nearly every job, and
    // the pages fault in again on the next one (a fifth of the wall time at -j 8).
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    int status;
    try {
        status = kofa_main(argc, argv);
    } catch (const KofaExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        // Every allocation of the search reports its own failure; this is the last resort for
        // the few of the thread layer that could not.
        std::fprintf(stderr, "* Allocation Error :\"memory\", function \"main()\"\n");
        status = 1;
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
