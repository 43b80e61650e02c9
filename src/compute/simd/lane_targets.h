#pragma once
// Exact hits in the lanes: which values equal a drawing, found per value where the drawings
// allow, and which windows hold one.

#include <cstdint>

#include "compute/scan_params.h"
#include "compute/simd/lane_ops.h"

namespace ombrix::compute::simd {
namespace {

// How a value finds the one slot whose drawing it could equal.
enum class SlotHash {
    none,     // the drawings have no slots of their own
    field,    // slot = v >> field_shift: one shift, the shuffle reading only its low bits
    product,  // slot = the top bits of v × slot_factor, where no field tells the drawings apart
};

// Which lanes hold a value equal to some drawing. Where the job's distinct drawings allow, a
// hash found once per group gives each a slot of its own among 2L, so one lookup and one
// compare answer exactly: a field of the value's bits where one tells the drawings apart, which
// costs a shift, else a multiplicative hash, whose multiply costs more. Elsewhere a Bloom
// filter of the drawings with two tables of one vector each turns nearly every value away in a
// few instructions, and only where it lets one through are the lanes compared with every
// drawing.
template <unsigned L>
struct LaneTargets {
    using U32 = typename Lanes<L>::U32;
    static constexpr std::uint32_t kHashFactor = 2654435761u;
    static constexpr unsigned kSlots = 2 * L;
    static constexpr unsigned kSlotBits = L == 16 ? 5 : 4;
    // Ten drawings find slots of their own among 16 within a few hundred factors; a failed
    // search costs a few microseconds per group.
    static constexpr unsigned kFactorsTried = 1024;
    U32 slots[2];  // the drawing in each slot, the low L slots first
    SlotHash hash = SlotHash::none;
    U32 field_shift{};
    std::uint32_t slot_factor = 0;
    U32 table[2];
    std::uint32_t distinct[64];
    std::uint32_t count = 0;

    explicit LaneTargets(const ScanParams& p) : slots{}, table{} {
        for (std::uint32_t j = 0; j < p.count; ++j) {
            const std::uint32_t v = p.targets[j];
            const std::uint32_t h = v * kHashFactor;
            table[0][(h >> 27) % L] |= 1u << ((h >> 22) & 31u);
            table[1][(h >> 17) % L] |= 1u << ((h >> 12) & 31u);
            bool seen = false;
            for (std::uint32_t k = 0; k < count; ++k) seen = seen || distinct[k] == v;
            if (!seen) distinct[count++] = v;
        }
        find_slots();
    }

    // Whether some lane of v equals a drawing: by its slot where kHash is not none (only where
    // it is the hash found), else by the Bloom filter and then the drawings.
    template <SlotHash kHash>
    OMBRIX_ALWAYS_INLINE bool any_equal(U32 v) const {
        if constexpr (kHash == SlotHash::none) {
            return maybe(v) && lane_bits(equal(v)) != 0;
        } else {
            // A shuffle of two vectors takes its indices modulo 2L.
            const U32 slot =
                kHash == SlotHash::field ? v >> field_shift : (v * slot_factor) >> (32 - kSlotBits);
            return any_equal_lane(__builtin_shuffle(slots[0], slots[1], slot), v);
        }
    }

  private:
    // False only when no lane of v equals a drawing.
    OMBRIX_ALWAYS_INLINE bool maybe(U32 v) const {
        const U32 h = v * kHashFactor;
        // A shuffle takes its indices modulo L, as the tables were filled.
        const U32 first = __builtin_shuffle(table[0], h >> 27) >> ((h >> 22) & 31u);
        const U32 second = __builtin_shuffle(table[1], h >> 17) >> ((h >> 12) & 31u);
        return any_low_bit(first & second);
    }

    // All ones where v equals a drawing.
    OMBRIX_ALWAYS_INLINE U32 equal(U32 v) const {
        U32 hit{};
        for (std::uint32_t k = 0; k < count; ++k) hit |= as_mask(v == distinct[k]);
        return hit;
    }

    void find_slots() {
        if (count == 0 || count > kSlots) return;
        for (std::uint32_t shift = 0; shift + kSlotBits <= 32; ++shift) {
            if (take_slots([&](std::uint32_t v) { return (v >> shift) % kSlots; })) {
                hash = SlotHash::field;
                field_shift = splat<U32>(shift);
                return;
            }
        }
        std::uint32_t factor = kHashFactor;
        for (unsigned tried = 0; tried < kFactorsTried; ++tried) {
            if (take_slots([&](std::uint32_t v) { return (v * factor) >> (32 - kSlotBits); })) {
                hash = SlotHash::product;
                slot_factor = factor;
                return;
            }
            factor = (factor * 1664525u + 1013904223u) | 1u;
        }
    }

    // Fills the slots where slot_of gives every drawing a slot of its own, and answers whether
    // it did. An empty slot holds a drawing of another slot, which no value of its own slot can
    // equal.
    template <class SlotOf>
    bool take_slots(SlotOf slot_of) {
        std::uint32_t held[kSlots];
        std::uint32_t taken = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t slot = slot_of(distinct[k]);
            if ((taken >> slot) & 1u) return false;
            taken |= 1u << slot;
            held[slot] = distinct[k];
        }
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            slots[slot / L][slot % L] = (taken >> slot) & 1u ? held[slot] : distinct[0];
        }
        return true;
    }
};

// All ones in the lanes whose window holds an exact hit.
template <unsigned L>
OMBRIX_ALWAYS_INLINE typename Lanes<L>::U32 exact_hit(const ScanParams& p,
                                                      const typename Lanes<L>::U32* g) {
    using U32 = typename Lanes<L>::U32;
    U32 hit = splat<U32>(0u);
    for (std::uint32_t j = 0; j < p.count; ++j) hit |= as_mask(g[j] == p.targets[j]);
    return hit;
}

}  // namespace
}  // namespace ombrix::compute::simd
