#pragma once
// The lane scanner, included only by the files built for one instruction set each
// (lanes_avx2.cpp, lanes_avx512.cpp), so that nothing here is shared between them: every name
// lives in an unnamed namespace.
//
// Each window passes a cheap test in the lanes that no window the scorer would take can fail;
// the few that pass are scored one by one by the scorer itself, so the keys and offsets are
// the scalar scan's by construction. lane_ops.h holds the operations on lanes, lane_generator.h
// the lanes' generator and positions, lane_targets.h their exact hits, lane_filter.h what the
// method filters (filter_*.h) share, and group_scan.h the scan that runs them.

#include "compute/simd/group_scan.h"
