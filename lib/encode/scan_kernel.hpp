// The kernels of the encoding core (text_scan, image_coder, record_layout): its
// scans and its record layout come in two versions that give the same
// bytes, one with SSE2 (every x86-64 has it) and one in plain portable code.
//
// Callers may rely on: every function that takes a Kernel gives the same
// result with either; kFastest is the best one this build has, and asking
// for kSse2 where the build has no SSE2 gets the plain code. The tests run
// both.
#ifndef DECK_SCAN_KERNEL_HPP
#define DECK_SCAN_KERNEL_HPP

namespace encoder {

enum class Kernel { kPlain, kSse2 };
#if defined(__SSE2__)
inline constexpr Kernel kFastest = Kernel::kSse2;
#else
inline constexpr Kernel kFastest = Kernel::kPlain;
#endif

}  // namespace encoder

#endif  // DECK_SCAN_KERNEL_HPP
