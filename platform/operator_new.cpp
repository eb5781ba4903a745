// The allocation functions of a library that carries its own C++ run-time library
// (cmake/link_flags.cmake), visible so that a process has one of each: the first in its search
// order serves every library in it. A C++ program that links the kit brings its own run-time
// library as well; memory that the kit allocates and the program frees (a std::string returned
// by value) then goes through the same functions, which a sanitizer or a replacement allocator
// in the program takes over as it takes over the program's own. These behave as the C++
// run-time library's: malloc and free, the new-handler called until it gives up.
#include <cstdlib>
#include <new>

#include "platform/export.h"

namespace {

void* Allocate(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  auto align = static_cast<std::size_t>(alignment);
  if (align == 0 || (align & (align - 1)) != 0) throw std::bad_alloc();
  if (align < sizeof(void*)) align = sizeof(void*);
  if (size == 0) size = 1;
  for (;;) {
    void* p = nullptr;
    if (::posix_memalign(&p, align, size) == 0) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

template <typename Fn>
void* OrNull(Fn allocate) noexcept {
  try {
    return allocate();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

MP_API void* operator new(std::size_t size) {
  return Allocate(size);
}
MP_API void* operator new[](std::size_t size) {
  return Allocate(size);
}
MP_API void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return OrNull([&] { return Allocate(size); });
}
MP_API void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return OrNull([&] { return Allocate(size); });
}
MP_API void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
MP_API void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
MP_API void* operator new(std::size_t size, std::align_val_t align,
                          const std::nothrow_t&) noexcept {
  return OrNull([&] { return AllocateAligned(size, align); });
}
MP_API void* operator new[](std::size_t size, std::align_val_t align,
                            const std::nothrow_t&) noexcept {
  return OrNull([&] { return AllocateAligned(size, align); });
}

MP_API void operator delete(void* p) noexcept {
  std::free(p);
}
MP_API void operator delete[](void* p) noexcept {
  std::free(p);
}
MP_API void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
MP_API void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
MP_API void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
MP_API void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
MP_API void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
MP_API void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
MP_API void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
MP_API void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
MP_API void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
MP_API void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
