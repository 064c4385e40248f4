#pragma once

// What a test may rely on in the sanitizer build (./dev.sh sanitize).

#if defined(__SANITIZE_ADDRESS__)
#define VORLIX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLIX_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace TestSupport {

// Under the address sanitizer freed blocks wait in a quarantine before they are reused, so a
// bound on resident memory holds in a plain build only.
#ifdef VORLIX_TEST_ADDRESS_SANITIZER
inline constexpr bool kFreedMemoryHeldBack = true;
#else
inline constexpr bool kFreedMemoryHeldBack = false;
#endif

// Sanitized code runs several times slower, so a bound on how late the event loop turns
// holds in a plain build only (the figure is printed in both).
#ifdef VORLIX_TEST_ADDRESS_SANITIZER
inline constexpr bool kCodeSlowed = true;
#else
inline constexpr bool kCodeSlowed = false;
#endif

} // namespace TestSupport
