#pragma once
// A zero-filled array whose pages use no memory until something first writes
// to them: for large buffers an instance may never use (the rings of an
// effect that is not selected, a queue nobody writes), so that they cost
// address space only. Allocated on the control side, like any buffer; the
// first write to a page (by whoever uses the buffer) makes it resident. The
// owner calls MakeResident on the control side once the buffer is about to be
// used, so the audio thread's first writes cost no page faults.
//
// Large buffers are mapped from the system directly: malloc may hand out
// memory it had before (its threshold for mapping rises once big blocks were
// freed, as a graph rebuilt for a new rate frees them), and calloc must then
// write the zeros itself, which makes every page resident at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace qvn {

// Lives on the control side around making records whose owner makes their
// buffers resident itself, later, once it uses them (the multi-effect's
// effects that are not chosen). A record that makes its buffers resident
// when it is made, so that a graph using it alone takes no page faults on
// the audio thread, leaves them be while one lives on its thread.
class DeferResidency {
public:
    DeferResidency() noexcept { ++Depth(); }
    ~DeferResidency() { --Depth(); }
    DeferResidency(const DeferResidency&) = delete;
    DeferResidency& operator=(const DeferResidency&) = delete;
    static bool Active() noexcept { return Depth() > 0; }

private:
    static int& Depth() noexcept {
        static thread_local int depth = 0;
        return depth;
    }
};

template <class T>
class ZeroedBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "a zeroed buffer holds plain values");

public:
    ZeroedBuffer() = default;
    explicit ZeroedBuffer(size_t count) { Allocate(count); }
    ~ZeroedBuffer() { Release(data_, size_); }
    ZeroedBuffer(const ZeroedBuffer& other) { CopyFrom(other); }
    ZeroedBuffer& operator=(const ZeroedBuffer& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }
    ZeroedBuffer(ZeroedBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept {
        if (this != &other) {
            Release(data_, size_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    // A fresh buffer of `count` zeros in place of this one; throws
    // std::bad_alloc when there is no memory (as a vector would).
    void Allocate(size_t count) {
        T* fresh = Zeros(count);
        if (count && !fresh) throw std::bad_alloc();
        Release(data_, size_);
        data_ = fresh;
        size_ = count;
    }
    // Writes zeros over the whole buffer (which makes every page resident).
    void Clear() noexcept {
        if (data_) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

    // Makes every page resident without changing what the buffer holds, so
    // it may run while another thread uses the buffer. Control side: it
    // takes page faults (a fresh page is zeroed by the system), which the
    // audio thread must not.
    void MakeResident() noexcept {
        if (!data_) return;
        const size_t bytes = size_ * sizeof(T);
#ifdef MADV_POPULATE_WRITE
        if (bytes >= kMapBytes && ::madvise(data_, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
        // A write of what is there, one a page (a system without the advice).
        auto* at = reinterpret_cast<unsigned char*>(data_);
        const size_t page = PageBytes();
        for (size_t offset = 0; offset < bytes; offset += page) __atomic_fetch_add(at + offset, 0, __ATOMIC_RELAXED);
        __atomic_fetch_add(at + bytes - 1, 0, __ATOMIC_RELAXED);
    }
    // How many of the buffer's bytes are resident, by whole pages; for checks.
    size_t ResidentBytes() const {
        if (!data_) return 0;
        const size_t page = PageBytes();
        const auto start = reinterpret_cast<uintptr_t>(data_) / page * page;
        const auto end = reinterpret_cast<uintptr_t>(data_) + size_ * sizeof(T);
        std::vector<unsigned char> pages((end - start + page - 1) / page);
        if (::mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0) return 0;
        size_t resident = 0;
        for (unsigned char p : pages) resident += (p & 1) ? page : 0;
        return resident < size_ * sizeof(T) ? resident : size_ * sizeof(T);
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

    // From this size on a buffer is mapped directly.
    static constexpr size_t kMapBytes = 64 * 1024;

private:
    static size_t PageBytes() noexcept {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : 4096;
    }
    static T* Zeros(size_t count) {
        if (count == 0) return nullptr;
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        const size_t bytes = count * sizeof(T);
        if (bytes < kMapBytes) return static_cast<T*>(std::calloc(count, sizeof(T)));
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<T*>(p);
    }
    static void Release(T* data, size_t count) noexcept {
        if (!data) return;
        if (count * sizeof(T) < kMapBytes) std::free(data);
        else ::munmap(data, count * sizeof(T));
    }

    void CopyFrom(const ZeroedBuffer& other) {
        Allocate(other.size_);
        if (size_) std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
    }

    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace qvn
