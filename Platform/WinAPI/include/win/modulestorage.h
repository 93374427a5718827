// Room for one object that lives as long as its module and is never destroyed (other threads and
// static destructors may still reach it at exit). The object is built in the module's own static
// storage instead of on the heap, so that unloading the module gives its memory back. Declare the
// storage as a function-local static of the function that hands the object out.
#pragma once
#include <new>
#include <utility>

namespace corvane::win {

template <class T>
class ModuleStorage {
 public:
  template <class... A>
  T* Make(A&&... args) {
    return new (bytes_) T(std::forward<A>(args)...);
  }

 private:
  alignas(T) unsigned char bytes_[sizeof(T)];
};

}  // namespace corvane::win
