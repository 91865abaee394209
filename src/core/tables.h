// Two-dimensional tables: one allocation holding the row addresses followed by the rows, so a
// table is released by one free and cleared by clearing rows x columns entries from row 0.
#pragma once

#include <cstdint>
#include <cstdlib>

template <class T>
class direct_table {
public:
    direct_table() = default;
    direct_table(int32_t rows, int32_t cols);
    ~direct_table() { std::free(block_); }
    direct_table(const direct_table&) = delete;
    direct_table& operator=(const direct_table&) = delete;
    direct_table(direct_table&& o) noexcept : block_(o.block_), rows_(o.rows_), cols_(o.cols_) {
        o.block_ = nullptr;
        o.rows_ = o.cols_ = 0;
    }
    direct_table& operator=(direct_table&& o) noexcept {
        if (this != &o) {
            std::free(block_);
            block_ = o.block_;
            rows_ = o.rows_;
            cols_ = o.cols_;
            o.block_ = nullptr;
            o.rows_ = o.cols_ = 0;
        }
        return *this;
    }

    T* operator[](int32_t r) const { return row_ptrs()[r]; }
    T** rows_ptr() const { return row_ptrs(); }
    T* first_row() const { return rows_ ? row_ptrs()[0] : nullptr; }
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    bool empty() const { return block_ == nullptr; }
    void clear() const;  // sets rows x columns entries to 0

private:
    T** row_ptrs() const { return static_cast<T**>(block_); }
    void* block_ = nullptr;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
};

// A failed allocation ends the run with the allocation message naming "itable".
direct_table<int32_t> int_directtable(int32_t rows, int32_t cols);
direct_table<double> double_directtable(int32_t rows, int32_t cols);
