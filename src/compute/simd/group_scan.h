#pragma once
// The lane scanner itself: every lane a seed, every window through the method's lane filter,
// and the few windows that pass scored one by one by the scorer, so that the keys and offsets
// are the scalar scan's by construction.

#include <cstdint>
#include <utility>

#include "compute/scorers.h"
#include "compute/simd/filter_consensus.h"
#include "compute/simd/filter_delta_pattern.h"
#include "compute/simd/filter_holt_winters.h"
#include "compute/simd/filter_lowest_delta_total.h"
#include "compute/simd/filter_sliding_window_mae.h"
#include "compute/simd/filter_trend_direction.h"
#include "compute/simd/filter_window_correlation.h"
#include "compute/simd/lane_generator.h"
#include "compute/simd/lane_scan.h"
#include "compute/simd/lane_targets.h"

namespace ombrix::compute::simd {
namespace {

// Every lane's ring of its newest 64 values, mirrored as SeedStream's is; F the method's
// filter, or a form of it for the job's own number of drawings.
template <unsigned L, class M, class F = Filter<L, M>>
class GroupScan {
  public:
    using U32 = typename Lanes<L>::U32;
    using F32 = typename FloatLanes<L>::F32;

    explicit GroupScan(const SeedGroup& group)
        : group_(group), p_(group.params), position_(p_), targets_(p_), filter_(p_) {
        std::uint32_t seeds[L];
        for (unsigned l = 0; l < L; ++l) {
            seeds[l] = group.seeds[l < group.seed_count ? l : group.seed_count - 1];
        }
        for (unsigned l = 0; l < L; ++l) {
            const unsigned from = l < group.seed_count ? l : group.seed_count - 1;
            const Xorwow x = group.start ? group.start[from] : Xorwow::seeded(seeds[l]);
            for (unsigned k = 0; k < 5; ++k) rng_.v[k][l] = x.v[k];
            rng_.d[l] = x.d;
        }
        for (unsigned l = 0; l < group.seed_count; ++l) {
            for (unsigned k = 0; k < M::kLists; ++k) {
                limits_[l].bound[k] = min_of(group.thresholds[k], group.best[l].best[k]);
                limits_[l].found[k] = kInfinity;
            }
            limits_[l].prepare(p_);
            filter_.set(p_, l, limits_[l].bound);
        }
        for (unsigned l = group.seed_count; l < L; ++l) {
            for (unsigned k = 0; k < M::kLists; ++k) limits_[l].bound[k] = -kInfinity;
            filter_.set(p_, l, limits_[l].bound);
        }
        used_ = group.seed_count == L ? ~0u : (1u << group.seed_count) - 1;
    }

    bool run() {
        return position_.form == Quotient::rounded_up ? run<Quotient::rounded_up>()
                                                      : run<Quotient::rounded_down>();
    }

  private:
    // Exact hits are tracked only where they count: in jobs that take only windows with one,
    // and for filters that read them (answering reads_hits, told whether the drawings have
    // slots of their own). Elsewhere every window may hold one.
    template <Quotient kForm>
    bool run() {
        bool track = p_.winning_only != 0;
        if constexpr (requires { filter_.reads_hits(true); }) {
            track = track || filter_.reads_hits(targets_.hash != SlotHash::none);
        }
        if (!track) return scan<kForm, false, SlotHash::none>();
        switch (targets_.hash) {
            case SlotHash::field:
                return scan<kForm, true, SlotHash::field>();
            case SlotHash::product:
                return scan<kForm, true, SlotHash::product>();
            case SlotHash::none:
                break;
        }
        return scan<kForm, true, SlotHash::none>();
    }

    template <Quotient kForm, bool kTrackHits, SlotHash kHash>
    bool scan() {
        const std::uint32_t n = p_.count;
        // Locals stay in registers; the members sit behind the calls that score lanes.
        LaneXorwow<L> rng = rng_;
        const LanePosition<L> position = position_;
        // Values since the newest one in any lane equal to a drawing: every window that ends
        // before n more values may hold an exact hit in any lane (a lane without one only costs
        // its test).
        std::uint32_t since_equal = kTrackHits ? n : 0;
        U32 directions{};
        U32 last{};
        U32 sum{};
        U32 newest{};
        U32 total = splat<U32>(total_start());
        auto carried = carried_start();
        // Inlined everywhere, or the generator and the counters would live in memory. `slot`
        // is the value's place in the ring, its index in the stream modulo 64.
        const auto push = [&](U32 v, std::uint32_t slot) OMBRIX_LAMBDA_ALWAYS_INLINE {
            if constexpr (kReadsSteps) {
                steps_[slot] = v - newest;
                steps_[slot + kRing] = v - newest;
            }
            if constexpr (kReadsFloats) {
                const F32 f = filter_.floats_of(v);
                floats_[slot] = f;
                floats_[slot + kRing] = f;
            }
            newest = v;
            // The value that leaves the window, read before a window of 64 writes over it; the
            // ring starts at 0, so the first windows lose nothing.
            if constexpr (kReadsTotal) total += v - ring_[(slot - n) & kLast];
            ring_[slot] = v;
            ring_[slot + kRing] = v;
            if constexpr (kReadsPrefix) {
                prefix_[slot] = sum;
                prefix_[slot + kRing] = sum;
                sum += v;
            }
            if constexpr (kTrackHits) {
                ++since_equal;
                if (targets_.template any_equal<kHash>(v)) since_equal = 0;
            }
            if constexpr (M::kUsesDirections) {
                directions = (directions << 1) | (as_mask(v > last) & 1u);
                last = v;
            }
        };
        const auto next = [&]() OMBRIX_LAMBDA_ALWAYS_INLINE {
            return position.template at<kForm>(rng.next());
        };
        // Value and offset numbers count from the seed's first value, wherever the scan starts,
        // so the ring's slots stay where a scan from offset 0 puts them.
        const std::uint64_t first = group_.first_offset;
        for (std::uint64_t i = first; i + 1 < first + n; ++i) {
            push(next(), static_cast<std::uint32_t>(i) & kLast);
        }
        unsigned queued = 0;
        std::uint64_t first_queued = first;
        std::uint64_t end = 0;
        const U32 weyl_step = splat<U32>(Xorwow::kWeylStep);
        const U32 two_steps = splat<U32>(2 * Xorwow::kWeylStep);
        // The window that starts at ring place `start`, its newest value pushed last.
        const auto window_of = [&](std::uint32_t start) OMBRIX_LAMBDA_ALWAYS_INLINE {
            return LaneWindow<L>{ring_ + start,
                                 kReadsPrefix ? prefix_ + start : nullptr,
                                 kReadsSteps ? steps_ + start + 1 : nullptr,
                                 kReadsFloats ? floats_ + start : nullptr,
                                 since_equal < n,
                                 directions,
                                 newest,
                                 total};
        };
        // The lanes of window `w` that pass, queued or scored. The used lanes and the job's
        // flags are read only where some lane passed: kept in registers through the loop, they
        // pushed its counters out to memory.
        const auto scan_window = [&](const LaneWindow<L>& w,
                                     std::uint64_t offset) OMBRIX_LAMBDA_ALWAYS_INLINE {
            unsigned pass = passed_bits(pass_of(w, carried));
            if constexpr (!kDeferred) {
                // Nearly every window leaves no lane. Told so, GCC lays that path out straight,
                // the scoring aside; left to guess, it jumped several times per window.
                if (pass == 0) [[likely]]
                    return;
            }
            pass &= used_;
            // Only windows with an exact hit count here; the test is dear, so it runs last.
            if (p_.winning_only != 0 && pass != 0) {
                pass = w.maybe_hit ? pass & lane_bits(exact_hit<L>(p_, w.g)) : 0u;
            }
            if constexpr (kDeferred) {
                queued += queue_lanes(queue_ + queued, pass, offset - first_queued);
                if (offset + 1 == end || offset + 1 - first_queued == queue_span_) {
                    confirm_queued(first_queued, queued);
                    queued = 0;
                    first_queued = offset + 1;
                }
                return;
            }
            const auto start = static_cast<std::uint32_t>(w.g - ring_);
            while (pass != 0) {
                const unsigned lane = static_cast<unsigned>(__builtin_ctz(pass));
                pass &= pass - 1;
                score_lane(lane, start, static_cast<std::uint32_t>(offset));
            }
        };
        // Filters that ask for it take the windows a block at a time: every value of the block
        // first, each window's own state kept aside, then every window. The filter then has
        // the registers to itself, where the generator's state and constants left it too few.
        const auto scan_blocks = [&](std::uint64_t offset) OMBRIX_LAMBDA_ALWAYS_INLINE {
            while (offset < end) {
                const std::uint64_t block_end = smaller(end, offset + block_size_);
                unsigned k = 0;
                const auto keep = [&](std::uint64_t o, U32 v) OMBRIX_LAMBDA_ALWAYS_INLINE {
                    const auto start = static_cast<std::uint32_t>(o) & kLast;
                    push(v, (start + n - 1) & kLast);
                    kept_[k++] = {since_equal < n, directions, total};
                };
                std::uint64_t o = offset;
                for (; o + 1 < block_end; o += 2) {
                    U32 second;
                    const U32 earlier = rng.next_two(weyl_step, two_steps, second);
                    keep(o, position.template at<kForm>(earlier));
                    keep(o + 1, position.template at<kForm>(second));
                }
                if (o < block_end) keep(o, next());
                k = 0;
                for (o = offset; o < block_end; ++o, ++k) {
                    const auto start = static_cast<std::uint32_t>(o) & kLast;
                    scan_window(
                        LaneWindow<L>{ring_ + start, kReadsPrefix ? prefix_ + start : nullptr,
                                      kReadsSteps ? steps_ + start + 1 : nullptr,
                                      kReadsFloats ? floats_ + start : nullptr, kept_[k].maybe_hit,
                                      kept_[k].directions, ring_[start + n - 1], kept_[k].total},
                        o);
                }
                offset = block_end;
            }
            return offset;
        };
        // Two windows at a time, their values from two steps at once (see LaneXorwow). Pushing
        // both values before testing either window, so that the two tests could share their
        // loads through the mirror, was slower: GCC folds each load into its use all the same.
        for (std::uint64_t offset = first; offset < group_.offsets;) {
            if (offset != first &&
                !group_.between(group_.context, group_.slice * group_.seed_count)) {
                return false;
            }
            end = smaller(group_.offsets, offset + group_.slice);
            if constexpr (kInBlocks) {
                offset = scan_blocks(offset);
                continue;
            }
            for (; offset + 1 < end; offset += 2) {
                U32 second;
                const U32 earlier = rng.next_two(weyl_step, two_steps, second);
                const auto start = static_cast<std::uint32_t>(offset) & kLast;
                push(position.template at<kForm>(earlier), (start + n - 1) & kLast);
                scan_window(window_of(start), offset);
                push(position.template at<kForm>(second), (start + n) & kLast);
                scan_window(window_of((start + 1) & kLast), offset + 1);
            }
            if (offset < end) {
                const auto start = static_cast<std::uint32_t>(offset) & kLast;
                push(next(), (start + n - 1) & kLast);
                scan_window(window_of(start), offset);
                ++offset;
            }
        }
        return true;
    }

    // What a filter carries from window to window (declaring Carried), as a local of the
    // scan: in registers, where a member would go through memory in every window.
    struct Nothing {};
    auto carried_start() const {
        if constexpr (kCarries) {
            return typename F::Carried{};
        } else {
            return Nothing{};
        }
    }

    template <class C>
    OMBRIX_ALWAYS_INLINE auto pass_of(const LaneWindow<L>& w, C& carried) {
        if constexpr (kCarries) {
            return filter_.pass(p_, w, carried);
        } else {
            return filter_.pass(p_, w);
        }
    }

    // Where a filter's window sums start (see kReadsTotal).
    std::uint32_t total_start() const {
        if constexpr (kReadsTotal) {
            return filter_.total_start();
        } else {
            return 0;
        }
    }

    // Every lane of `pass` as an entry of the queue, `step` offsets past its first: the lane in
    // the low 5 bits. Answers how many were added.
    static OMBRIX_ALWAYS_INLINE unsigned queue_lanes(std::uint32_t* to, unsigned pass,
                                                     std::uint64_t step) {
        U32 index;
        __builtin_memcpy(&index, kLaneIndex, sizeof index);
        return packed_store(splat<U32>(static_cast<std::uint32_t>(step << 5)) + index, pass, to);
    }

    // The filter's full test on every queued lane, in the order queued (each lane's windows in
    // offset order, each against the bound its earlier windows left), then the scorer.
    void confirm_queued(std::uint64_t first, unsigned queued) {
        if constexpr (kScreens) {
            queued =
                filter_.screen(ring_, static_cast<std::uint32_t>(first) & kLast, queue_, queued);
        }
        for (unsigned k = 0; k < queued; ++k) {
            const unsigned lane = queue_[k] & 31u;
            const auto offset = static_cast<std::uint32_t>(first + (queue_[k] >> 5));
            const std::uint32_t start = offset & kLast;
            if (filter_.confirm(ring_ + start, lane)) score_lane(lane, start, offset);
        }
    }

    // The scalar scorer on one lane's window, exactly as scan_seed calls it.
    void score_lane(unsigned lane, std::uint32_t start, std::uint32_t offset) {
        std::uint32_t g[64];
        bool hit = false;
        for (std::uint32_t j = 0; j < p_.count; ++j) {
            g[j] = ring_[start + j][lane];
            hit = hit || g[j] == p_.targets[j];
        }
        std::uint64_t directions = 0;
        if constexpr (M::kUsesDirections) directions = TrendDirection::directions_of(g, p_.count);
        SeedBest& best = group_.best[lane];
        const std::uint32_t before[kMaxLists] = {best.offset[0], best.offset[1], best.offset[2]};
        const double kept[kMaxLists] = {best.best[0], best.best[1], best.best[2]};
        score_window<M>(p_, Window{g, hit, directions}, offset, limits_[lane], best);
        for (unsigned k = 0; k < M::kLists; ++k) {
            if (best.offset[k] != before[k] || !(best.best[k] == kept[k])) {
                filter_.set(p_, lane, limits_[lane].bound);
                return;
            }
        }
    }

    // Filters that read sums of the values before each position (declaring kReadsPrefix).
    static constexpr bool kReadsPrefix = requires { F::kReadsPrefix; };
    static constexpr bool kCarries = requires { typename F::Carried; };
    // Filters that read the steps between the window's values (declaring kReadsSteps), each
    // taken once as its value arrives.
    static constexpr bool kReadsSteps = requires { F::kReadsSteps; };
    // Filters that read each value as floats of their own (declaring kReadsFloats and
    // floats_of), each converted once as it arrives.
    static constexpr bool kReadsFloats = requires { F::kReadsFloats; };
    // Filters that read the sum of each window's values (declaring kReadsTotal), plus a constant
    // of their own (total_start) that spares them an add in every window.
    static constexpr bool kReadsTotal = requires { F::kReadsTotal; };
    // Filters whose pass only narrows the lanes cheaply and whose confirm decides each lane
    // that passes (declaring kDeferred). Each window's passing lanes are kept without a branch
    // and confirmed a run of offsets later, while their windows are still in the ring: a
    // branch on every window, on a test too dear to be predicted, cost more than the test.
    static constexpr bool kDeferred = requires { F::kDeferred; };
    // Deferred filters that first screen the queue as a whole (declaring kScreens), keeping the
    // entries that may pass.
    static constexpr bool kScreens = requires { F::kScreens; };
    // Filters that take the windows a block at a time (declaring kInBlocks, see scan). A
    // block's values run ahead of its windows, so a queue of windows could lose its own.
    static constexpr bool kInBlocks = requires { F::kInBlocks; };
    static_assert(!(kInBlocks && kDeferred), "a deferred filter's queue needs its windows");
    // The ring's places, a power of 2 (a filter may ask for more, declaring kRing), and the
    // mask of a place.
    static constexpr std::uint32_t kRing = [] {
        if constexpr (requires { F::kRing; }) {
            return F::kRing;
        } else {
            return 64u;
        }
    }();
    static constexpr std::uint32_t kLast = kRing - 1;
    // Offsets queued before they are confirmed: the oldest window's values stay in the ring
    // until kRing newer ones are drawn.
    static constexpr std::uint32_t kMostQueued = kRing - 32;

    const SeedGroup& group_;
    const ScanParams& p_;
    LanePosition<L> position_;
    LaneTargets<L> targets_;
    LaneXorwow<L> rng_;
    U32 ring_[2 * kRing] = {};
    U32 prefix_[kReadsPrefix ? 2 * kRing : 1];
    U32 steps_[kReadsSteps ? 2 * kRing : 1];
    F32 floats_[kReadsFloats ? 2 * kRing : 1];
    ScanLimits<M> limits_[L];
    F filter_;
    unsigned used_ = 0;
    std::uint32_t queue_span_ = smaller(kMostQueued, kRing + 1 - p_.count);
    // A block's windows, and what the scan knew of each when its newest value arrived: its
    // values stay in the ring until kRing newer ones are drawn.
    static constexpr std::uint32_t kMostInBlock = 32;
    struct WindowState {
        bool maybe_hit;
        U32 directions;
        U32 total;
    };
    std::uint32_t block_size_ = smaller(kMostInBlock, kRing + 1 - p_.count);
    WindowState kept_[kInBlocks ? kMostInBlock : 1];
    std::uint32_t queue_[kDeferred ? kMostQueued * L + L : 1] = {};
};

template <unsigned L, class M, class F = Filter<L, M>>
bool scan_group(const SeedGroup& group) {
    return GroupScan<L, M, F>(group).run();
}

// The scanner of the filter's form for the job's own number of drawings, where it has one
// (declaring kFixedCounts, Fixed<count> and fixes).
template <unsigned L, class M, std::uint32_t... k>
GroupScanner fixed_count_scanner(const ScanParams& p, std::integer_sequence<std::uint32_t, k...>) {
    using F = Filter<L, M>;
    constexpr GroupScanner scanners[] = {&scan_group<L, M, typename F::template Fixed<k + 1>>...};
    return F::fixes(p) ? scanners[p.count - 1] : nullptr;
}

// The scanner for the method on this instruction set, or null where the lanes do not pay.
template <unsigned L>
GroupScanner group_scanner(Method method, const ScanParams& p) {
    return with_scorer(method, [&](auto scorer) -> GroupScanner {
        using M = decltype(scorer);
        using F = Filter<L, M>;
        if constexpr (requires { F::kFixedCounts; }) {
            const auto counts = std::make_integer_sequence<std::uint32_t, F::kFixedCounts>{};
            if (const GroupScanner scan = fixed_count_scanner<L, M>(p, counts)) return scan;
        }
        if constexpr (F::kLanes) {
            if (F::covers(p)) return &scan_group<L, M>;
        }
        return nullptr;
    });
}

}  // namespace
}  // namespace ombrix::compute::simd
