// Ending the process and checked allocation.
//
// Every failure is fatal and reported where it is met. Instead of calling exit() deep inside a
// stage, kofa_exit throws KofaExit, which the program entry turns into the exit status after
// flushing every stream, so that tests and fuzz targets can run a failing path in-process.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

struct KofaExit {
    int status;
    // A message not written yet (see fatal_deferral), written by whoever writes the text of the
    // piece of the search that failed, in its place in the sequential order; empty otherwise.
    char message[256] = {};
};

[[noreturn]] void kofa_exit(int status);

// "* Allocation Error :\"<var>\", function \"<func>()\"\n", then exit status 1.
[[noreturn]] void allocation_error(const char* var, const char* func);

// While it lives, an allocation failure on the calling thread leaves its message in the
// KofaExit it throws instead of writing it: a thread of the search could not write it without
// memory, nor in order. Whoever catches it writes it (see ordered_log::close).
class fatal_deferral {
public:
    fatal_deferral();
    ~fatal_deferral();
    fatal_deferral(const fatal_deferral&) = delete;
    fatal_deferral& operator=(const fatal_deferral&) = delete;

private:
    bool previous_;
};

// "* Warning : \"<text>\" \n" on stderr; the run goes on.
void print_warning(const char* text);

// Resizes a vector, reporting a failed allocation with the exact allocation message.
template <class T, class A>
void checked_resize(std::vector<T, A>& v, std::size_t n, const char* var, const char* func) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        allocation_error(var, func);
    } catch (const std::length_error&) {
        allocation_error(var, func);
    }
}

template <class T, class A>
void checked_assign(std::vector<T, A>& v, std::size_t n, const T& value, const char* var, const char* func) {
    try {
        v.assign(n, value);
    } catch (const std::bad_alloc&) {
        allocation_error(var, func);
    } catch (const std::length_error&) {
        allocation_error(var, func);
    }
}

// Allocates one record, reporting a failure with the exact allocation message.
template <class T>
T* checked_new(const char* var, const char* func) {
    T* p = new (std::nothrow) T();
    if (!p) allocation_error(var, func);
    return p;
}
