// Fatal exits, warnings and the two-dimensional table allocators.
#include <cstring>
#include <ctime>

#include "driver/driver.h"

// Flushes every open output stream first, so text already written comes out before the throw. The
// exception then unwinds the stack, running destructors on the way, and main turns its status into
// the exit status.
void kofa_exit(int status) {
    std::fflush(nullptr);
    throw KofaExit{status};
}

void allocation_error(const char* var, const char* func) {
    std::fprintf(stderr, "* Allocation Error :\"%s\", function \"%s()\"\n", var, func);
    kofa_exit(1);
}

void print_warning(const char* text) { std::fprintf(stderr, "* Warning : \"%s\" \n", text); }

template <class T>
direct_table<T>::direct_table(int32_t rows, int32_t cols) {
    if (rows < 0 || cols < 0) allocation_error("itable", "int_directtable");
    const std::size_t head = static_cast<std::size_t>(rows) * sizeof(T*);
    // Bytes that bring the first element to T's alignment: a 12-byte head with 8-byte alignment
    // gives 8 - 4 = 4, and the outer modulo turns a full 8 into 0.
    const std::size_t pad = (alignof(T) - head % alignof(T)) % alignof(T);
    const std::size_t body = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * sizeof(T);
    // Row pointers and elements share one block, left uninitialised until clear() or the caller
    // fills it. The extra byte keeps the request above zero for an empty table, so null can only
    // mean failure.
    block_ = std::malloc(head + pad + body + 1);
    if (!block_) allocation_error("itable", "int_directtable");
    rows_ = rows;
    cols_ = cols;
    T** ptrs = static_cast<T**>(block_);
    T* base = reinterpret_cast<T*>(static_cast<char*>(block_) + head + pad);
    for (int32_t r = 0; r < rows; ++r) ptrs[r] = base + static_cast<std::size_t>(r) * cols;
}

template <class T>
void direct_table<T>::clear() const {
    // The rows are contiguous, so one memset from row 0 covers them; an empty table has no row 0
    // to read.
    if (rows_ > 0 && cols_ > 0)
        std::memset(static_cast<void*>(row_ptrs()[0]), 0,
                    static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_) * sizeof(T));
}

template class direct_table<int32_t>;
template class direct_table<double>;

direct_table<int32_t> int_directtable(int32_t rows, int32_t cols) { return direct_table<int32_t>(rows, cols); }
direct_table<double> double_directtable(int32_t rows, int32_t cols) { return direct_table<double>(rows, cols); }

int64_t cpu_clock() { return static_cast<int64_t>(std::clock()); }
