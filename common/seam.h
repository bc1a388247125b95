// Test seams: a system call that tests replace for this module's copy of the
// library, where the real call cannot be observed or made under Wine.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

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

// A value that tests put in place of what the system answers (a folder, a
// host, a flag). Get() answers the replacement when one is set, else nothing,
// and the caller asks the system; Set(std::nullopt) restores the system's
// answer. Set answers the replacement it took the place of.
template <class T>
class ValueSeam
{
public:
    ValueSeam() = default;
    ValueSeam(const ValueSeam&) = delete;
    ValueSeam& operator=(const ValueSeam&) = delete;

    std::optional<T> Get() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_replacement;
    }
    std::optional<T> Set(std::optional<T> replacement)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::optional<T> previous = std::move(m_replacement);
        m_replacement = std::move(replacement);
        return previous;
    }

private:
    mutable std::mutex m_lock;
    std::optional<T> m_replacement;
};

} // namespace common
