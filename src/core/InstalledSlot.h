#pragma once

#include <atomic>

// One process-wide slot for a function (or object) that a higher floor installs at start-up,
// so that a lower one can call it without including it. Reading is safe from any thread;
// installing is for start-up. Empty until installed.
template<typename T>
class InstalledSlot
{
public:
    void install(T value) { m_value.store(value); }
    T get() const { return m_value.load(); }

private:
    std::atomic<T> m_value{nullptr};
};
