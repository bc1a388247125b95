// Test seams: a system call that tests replace for this module's copy of the
// library, where the real call cannot be observed or made under Wine.
#pragma once

#include <atomic>

namespace common
{

// Holds the real function and an optional replacement. Get() answers the
// replacement when one is set, else the real function; Set(nullptr) restores
// the real one. Set answers the replacement it took the place of.
template <class Fn>
class Seam
{
public:
    explicit Seam(Fn real) noexcept : m_real(real), m_replacement(nullptr) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    Fn Get() const noexcept
    {
        Fn replacement = m_replacement.load();
        return replacement ? replacement : m_real;
    }
    Fn Set(Fn replacement) noexcept { return m_replacement.exchange(replacement); }

private:
    const Fn m_real;
    std::atomic<Fn> m_replacement;
};

} // namespace common
