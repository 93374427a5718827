// One object of a type for the module that uses it: made on first use and destroyed with the
// module's statics (at its unload or at the process's exit). From then on Known() answers null, so
// a call made during the unload or the exit goes on without the object instead of touching it.
#pragma once
#include <atomic>

template <class T>
class TVxModuleKept {
 public:
  static T* Known() {
    static Holder holder;
    return s_gone.load() ? nullptr : &holder.value;
  }

 private:
  struct Holder {
    T value;
    ~Holder() { s_gone.store(true); }  // before `value` goes
  };
  static inline constinit std::atomic<bool> s_gone{false};  // trivially destroyed: readable at exit
};
