#pragma once

namespace platform {

template <class Concept>
class ScopedFake;

// Product code reaches each concept of the platform layer through Seam<Concept>::get(): the real
// implementation for this OS, or the stand-in a test has put in its place with ScopedFake.
template <class Concept>
class Seam {
 public:
  static Concept& get() { return s_fake ? *s_fake : real(); }
  static Concept& real();  // defined once per OS, next to the implementation

 private:
  friend class ScopedFake<Concept>;
  static inline Concept* s_fake = nullptr;
};

// Puts a fake in place of the real implementation for the lifetime of this object.
template <class Concept>
class ScopedFake {
 public:
  explicit ScopedFake(Concept& fake) : m_previous(Seam<Concept>::s_fake) { Seam<Concept>::s_fake = &fake; }
  ~ScopedFake() { Seam<Concept>::s_fake = m_previous; }
  ScopedFake(const ScopedFake&) = delete;
  ScopedFake& operator=(const ScopedFake&) = delete;

 private:
  Concept* m_previous;
};

}  // namespace platform
