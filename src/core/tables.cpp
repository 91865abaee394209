// The two-dimensional table allocators.
#include <cstring>

#include "core/fatal.h"
#include "core/tables.h"

template <class T>
direct_table<T>::direct_table(int32_t rows, int32_t cols) {
    if (rows < 0 || cols < 0) allocation_error("itable", "int_directtable");
    const std::size_t head = static_cast<std::size_t>(rows) * sizeof(T*);
    // Keeps the rows aligned for T behind the row addresses: with 4-byte pointers, 3 rows of
    // double give head 12 and pad 4, so row 0 starts at byte 16.
    const std::size_t pad = (alignof(T) - head % alignof(T)) % alignof(T);
    const std::size_t body = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * sizeof(T);
    // The extra byte keeps the request above zero for a table without rows, where malloc may
    // return null and be taken for a failure.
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
    // Without rows there is no row address to read.
    if (rows_ > 0 && cols_ > 0)
        std::memset(static_cast<void*>(row_ptrs()[0]), 0,
                    static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_) * sizeof(T));
}

// The members are defined in this file, so other element types would not link.
template class direct_table<int32_t>;
template class direct_table<double>;

direct_table<int32_t> int_directtable(int32_t rows, int32_t cols) { return direct_table<int32_t>(rows, cols); }
direct_table<double> double_directtable(int32_t rows, int32_t cols) { return direct_table<double>(rows, cols); }
