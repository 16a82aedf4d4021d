// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the tests are built under the address sanitizer, which maps far more than any limit of
// the address space a test could set.
#pragma once

namespace varento::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace varento::test
