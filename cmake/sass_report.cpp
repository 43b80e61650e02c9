// Reads a cubin's disassembly (nvdisasm -c) and the ptxas -v log of its build, and prints, for
// every kernel, its registers and stack and the figures of its hot loop's common path: the
// shortest way round the loop that holds the scan's offsets, which is the way of a group of
// windows that the filter rules out. A build step, not part of the program.
//
// sass_report <toolkit> (sass <architecture> <disassembly> <cuobjdump -res-usage>
//                        | ptxas <architecture> <ptxas -v log>)...
// The second form, where the toolkit's cubins cannot be disassembled, gives registers and stack
// alone.
//
// The hot loop is the innermost loop whose shortest way round has a warp vote (the scan asks its
// warp after every group of offsets whether any window passed); kernels without one (the ceiling
// kernel) use their innermost loop. A kernel's offsets per turn of that loop are the last number
// in its template arguments (RegisterLane<M, N, G>, the ceiling's <G>).

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <queue>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of the listing, split by read_disassembly. The targets are label names as they stand in
// the text; they become instruction positions only in blocks_of, through Function::labels.
struct Instruction {
    std::uint64_t address = 0;
    std::string predicate;  // "@P0", "@!P1", or empty
    std::string opcode;     // with its modifiers: "ISETP.GE.U32.AND"
    std::string operands;
    std::vector<std::string> targets;
};

// The code keeps the listing's order, which blocks_of relies on for fall-through. A label maps to
// the address of the first instruction after it, so each address in the map is that of an
// instruction in the same function.
struct Function {
    std::string name;
    std::vector<Instruction> code;
    std::map<std::string, std::uint64_t> labels;
};

// Without a dot, find returns npos and substr keeps the whole string: "ISETP.GE.U32.AND" gives
// "ISETP", "EXIT" stays "EXIT".
std::string base_of(const std::string& opcode) { return opcode.substr(0, opcode.find('.')); }

// Goes through the listing line by line: a section line opens a function, label lines wait in
// pending_labels, and the next instruction gives them their address. Lines that match none of the
// patterns are skipped, and a file that cannot be opened gives an empty list.
std::vector<Function> read_disassembly(const std::string& path) {
    std::ifstream in(path);
    const std::regex function_line(R"(^\.text\.(\S+):\s*$)");
    const std::regex label_line(R"(^(\.L_x_\d+):)");
    // sm_6x pairs instructions that issue together in braces.
    const std::regex instruction_line(
        R"(/\*([0-9a-f]+)\*/\s+\{?\s*(@!?U?P\w+\s+)?([A-Z0-9_.]+)([^;]*))");
    const std::regex target(R"((\.L_x_\d+))");
    std::vector<Function> functions;
    std::vector<std::string> pending_labels;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, function_line)) {
            functions.push_back(Function{m[1], {}, {}});
            // Labels after the last instruction of the previous function have no address to take;
            // clearing them keeps them from sticking to the first instruction of this one.
            pending_labels.clear();
            continue;
        }
        if (functions.empty()) continue;
        if (std::regex_search(line, m, label_line)) {
            pending_labels.push_back(m[1]);
            continue;
        }
        if (!std::regex_search(line, m, instruction_line)) continue;
        Instruction ins;
        ins.address = std::stoull(m[1], nullptr, 16);
        ins.predicate = m[2];
        while (!ins.predicate.empty() && ins.predicate.back() == ' ') ins.predicate.pop_back();
        ins.opcode = m[3];
        ins.operands = m[4];
        // Group 4 stops at the semicolon, but the search for labels runs to the end of the line.
        // The copy needs a name of its own because the regex iterators point into it.
        const std::string rest = line.substr(static_cast<std::size_t>(m.position(4)));
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), target);
             it != std::sregex_iterator(); ++it) {
            ins.targets.push_back((*it)[1]);
        }
        // Several labels can stand before one instruction; they all get its address.
        for (const std::string& label : pending_labels) functions.back().labels[label] = ins.address;
        pending_labels.clear();
        functions.back().code.push_back(ins);
    }
    return functions;
}

// Whether control can reach the next instruction in the listing. A call is not among the enders,
// so it counts as straight-line code and its callee's instructions are not added.
bool falls_through(const Instruction& ins) {
    const std::string base = base_of(ins.opcode);
    const bool ends = base == "BRA" || base == "EXIT" || base == "RET" || base == "BRK" ||
                      base == "SYNC" || base == "CONT" || base == "KILL" || base == "JMP" ||
                      base == "BRX" || base == "JMX";
    if (!ends) return true;
    // An ender with a predicate goes on when the predicate is false: "@P0 BRA" falls through, a
    // plain "BRA" does not. A .DIV form is taken to go both ways.
    return !ins.predicate.empty() || ins.opcode.find(".DIV") != std::string::npos;
}

// Jumps whose labels are followed within the function. EXIT, RET and KILL are left out: they end a
// block but give it no successor.
bool branches(const Instruction& ins) {
    const std::string base = base_of(ins.opcode);
    return base == "BRA" || base == "BRK" || base == "SYNC" || base == "CONT" || base == "JMP" ||
           base == "BRX" || base == "JMX";
}

// A run of instructions entered only at its first and left only after its last: the half-open
// range [first, end). The successors in next are indices into the vector of blocks, not
// instruction indices.
struct Block {
    std::size_t first = 0;  // instruction indices
    std::size_t end = 0;
    std::vector<std::size_t> next;
};

// Cuts the code at its leaders: instruction 0, whatever follows a jump or an ender, and each jump
// target. With 10 instructions and leaders 0, 3 and 7 the blocks are [0, 3), [3, 7) and [7, 10).
std::vector<Block> blocks_of(const Function& f) {
    std::set<std::size_t> leaders{0};
    std::map<std::uint64_t, std::size_t> at;
    for (std::size_t i = 0; i < f.code.size(); ++i) at[f.code[i].address] = i;
    for (std::size_t i = 0; i < f.code.size(); ++i) {
        const Instruction& ins = f.code[i];
        if (branches(ins) || !falls_through(ins)) {
            if (i + 1 < f.code.size()) leaders.insert(i + 1);
            for (const std::string& t : ins.targets) {
                const auto label = f.labels.find(t);
                if (label != f.labels.end()) leaders.insert(at[label->second]);
            }
        }
    }
    std::vector<Block> out;
    std::map<std::size_t, std::size_t> block_at;
    // The set is sorted, so the blocks come out in code order and each one ends where the next
    // leader starts.
    for (auto it = leaders.begin(); it != leaders.end(); ++it) {
        const auto next = std::next(it);
        block_at[*it] = out.size();
        out.push_back(Block{*it, next == leaders.end() ? f.code.size() : *next, {}});
    }
    // A second pass, because a forward jump needs the index of a block that the first pass has not
    // yet made.
    for (Block& b : out) {
        const Instruction& last = f.code[b.end - 1];
        // This also joins a block to the next when it was cut only because a label follows, with
        // no jump at its end.
        if (falls_through(last) && b.end < f.code.size()) b.next.push_back(block_at[b.end]);
        if (!branches(last)) continue;
        for (const std::string& t : last.targets) {
            const auto label = f.labels.find(t);
            if (label != f.labels.end()) b.next.push_back(block_at[at[label->second]]);
        }
    }
    return out;
}

// A natural loop: a header that dominates the jumps back to it, and the blocks that reach those
// jumps without passing the header. The body includes the header; header, body and cycle hold
// block indices.
struct Loop {
    std::size_t header;
    std::set<std::size_t> body;
    std::vector<std::size_t> cycle;  // the shortest way round, from the header
    // In instructions, over the blocks of cycle; 0 while no way round has been found.
    std::size_t length = 0;
    // The number of loops whose body holds this header, itself included: 1 for an outermost loop,
    // 2 for one nested directly in it.
    int depth = 0;
};

// The shortest way from the header back to it within the body, by instructions.
void shortest_cycle(const std::vector<Block>& blocks, Loop& loop) {
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    std::map<std::size_t, std::size_t> dist;
    std::map<std::size_t, std::size_t> from;
    using Entry = std::pair<std::size_t, std::size_t>;
    // Dijkstra's algorithm with the smallest distance on top. A block's weight is its instruction
    // count, so a way through few large blocks can lose to one through many small ones.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const auto size = [&](std::size_t b) { return blocks[b].end - blocks[b].first; };
    // The header's own instructions are counted at the start, so coming back to it adds nothing: a
    // header of 4 with arms of 10 and 30 gives a length of 14.
    dist[loop.header] = size(loop.header);
    queue.push({dist[loop.header], loop.header});
    std::size_t best = none;
    std::size_t best_from = none;
    while (!queue.empty()) {
        const auto [d, b] = queue.top();
        queue.pop();
        // The queue cannot lower an entry in place. A shorter way pushes a second entry, and the
        // older, longer one is dropped here.
        if (d != dist[b]) continue;
        for (const std::size_t n : blocks[b].next) {
            // An edge to the header closes a way round and is never followed further. For a block
            // that jumps to itself this happens at once, with the block's own size as the length.
            if (n == loop.header) {
                if (d < best) {
                    best = d;
                    best_from = b;
                }
                continue;
            }
            // Leaving the body would measure a way through an enclosing loop instead of this one.
            if (loop.body.count(n) == 0) continue;
            const std::size_t nd = d + size(n);
            if (dist.count(n) == 0 || nd < dist[n]) {
                dist[n] = nd;
                from[n] = b;
                queue.push({nd, n});
            }
        }
    }
    // The cycle stays empty, which is how measure knows to pass the loop over.
    if (best == none) return;
    loop.length = best;
    // Walks back from the block that closed the best way. The header has no entry in from, so the
    // test must come before the step.
    for (std::size_t b = best_from;; b = from[b]) {
        loop.cycle.push_back(b);
        if (b == loop.header) break;
    }
    std::reverse(loop.cycle.begin(), loop.cycle.end());
}

// Each block's dominators, by the iterative data-flow solution: the compiler puts cold blocks
// after the code they leave and jumps back from them, and only a jump to a block that dominates
// its source is a loop's.
std::vector<std::vector<bool>> dominators_of(const std::vector<Block>& blocks,
                                             const std::vector<std::vector<std::size_t>>& preds) {
    const std::size_t n = blocks.size();
    // dom[b][x] says that x lies on every way from the entry to b. The sets start full and only
    // shrink; starting them empty would settle too early and lose the loops.
    std::vector<std::vector<bool>> dom(n, std::vector<bool>(n, true));
    // The entry block is dominated by itself alone, even when a loop jumps back to it, so it is
    // fixed here and the passes below start at block 1.
    dom[0].assign(n, false);
    dom[0][0] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t b = 1; b < n; ++b) {
            // A block with predecessors starts full and is cut down to what they share. One
            // without any starts empty and ends up with only itself.
            std::vector<bool> next(n, !preds[b].empty());
            for (const std::size_t p : preds[b]) {
                for (std::size_t x = 0; x < n; ++x) next[x] = next[x] && dom[p][x];
            }
            next[b] = true;
            if (next != dom[b]) {
                dom[b] = std::move(next);
                changed = true;
            }
        }
    }
    return dom;
}

// Finds the edges that jump back to a dominator and grows each loop's body backwards from them.
// The result is ordered by header index, since by_header is a sorted map; measure's choice between
// equally deep loops follows that order.
std::vector<Loop> loops_of(const std::vector<Block>& blocks) {
    std::vector<std::vector<std::size_t>> preds(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (const std::size_t n : blocks[b].next) preds[n].push_back(b);
    }
    const auto dom = dominators_of(blocks, preds);
    std::map<std::size_t, Loop> by_header;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (const std::size_t n : blocks[b].next) {
            if (!dom[b][n]) continue;
            // Jumps back to the same header share one Loop. The body starts with the header
            // already in it, so the backward walk stops there rather than running on into the code
            // before the loop.
            Loop& loop = by_header.try_emplace(n, Loop{n, {n}, {}, 0, 0}).first->second;
            std::vector<std::size_t> work{b};
            while (!work.empty()) {
                const std::size_t x = work.back();
                work.pop_back();
                if (!loop.body.insert(x).second) continue;
                for (const std::size_t p : preds[x]) work.push_back(p);
            }
        }
    }
    std::vector<Loop> out;
    for (auto& [header, loop] : by_header) out.push_back(loop);
    for (Loop& loop : out) {
        // Depth needs the finished bodies of all the loops, so it is counted only after the walk
        // over the edges is complete.
        for (const Loop& other : out) loop.depth += other.body.count(loop.header) != 0;
        shortest_cycle(blocks, loop);
    }
    return out;
}

struct Counts {
    std::size_t instructions = 0;
    std::size_t local_loads = 0;
    std::size_t local_stores = 0;
    std::size_t fp64 = 0;
    std::size_t conversions = 0;  // to or from 64-bit numbers
    std::size_t votes = 0;
};

// Static counts: an instruction counts once for each time its block is in the path, whether or not
// it has a predicate. The comparisons add 0 or 1.
Counts count(const Function& f, const std::vector<Block>& blocks,
             const std::vector<std::size_t>& path) {
    static const std::set<std::string> fp64 = {"DADD", "DMUL", "DFMA", "DSETP", "DMNMX", "DSET"};
    // The 64 may stand anywhere after the first dot: F2I.U64.F32 counts, I2F.U32 does not.
    static const std::regex conversion(R"(^(I2F|F2I|F2F|I2I|I2FP|F2IP)\..*64)");
    Counts c;
    for (const std::size_t b : path) {
        for (std::size_t i = blocks[b].first; i < blocks[b].end; ++i) {
            const std::string& op = f.code[i].opcode;
            const std::string base = base_of(op);
            ++c.instructions;
            c.local_loads += base == "LDL";
            c.local_stores += base == "STL";
            // MUFU also covers single-precision functions, so these two are told apart by the
            // start of the full opcode; rfind with position 0 is a prefix test.
            c.fp64 += fp64.count(base) != 0 || op.rfind("MUFU.RCP64", 0) == 0 ||
                      op.rfind("MUFU.RSQ64", 0) == 0;
            c.conversions += std::regex_search(op, conversion);
            c.votes += base == "VOTE";
        }
    }
    return c;
}

// Per kernel: registers per thread, then stack and shared memory in bytes. What the tool's output
// does not mention stays 0.
struct Resources {
    int registers = 0;
    int stack = 0;
    int shared = 0;
};

// cuobjdump -res-usage: "Function <name>:" then "REG:80 STACK:48 SHARED:11776 LOCAL:0 ...".
std::map<std::string, Resources> read_resources(const std::string& path) {
    std::ifstream in(path);
    const std::regex function(R"(Function ([^:\s]+):)");
    const std::regex figures(R"(REG:(\d+) STACK:(\d+) SHARED:(\d+))");
    std::map<std::string, Resources> out;
    std::string current;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        // The name is kept across lines, so the figures may follow on the same line or on a later
        // one.
        if (std::regex_search(line, m, function)) current = m[1];
        if (!current.empty() && std::regex_search(line, m, figures)) {
            out[current] = Resources{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
        }
    }
    return out;
}

// ptxas -v: "Compiling entry function '<name>'", then its stack frame and registers.
std::map<std::string, Resources> read_ptxas_log(const std::string& path) {
    std::ifstream in(path);
    const std::regex entry(R"(Compiling entry function '([^']+)')");
    const std::regex stack(R"((\d+) bytes stack frame)");
    const std::regex used(R"(Used (\d+) registers)");
    const std::regex shared(R"((\d+) bytes smem)");
    std::map<std::string, Resources> out;
    std::string current;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, entry)) current = m[1];
        if (current.empty()) continue;
        // The first figure found creates the kernel's entry. A kernel for which none is printed
        // does not appear in the map at all.
        if (std::regex_search(line, m, stack)) out[current].stack = std::stoi(m[1]);
        if (std::regex_search(line, m, used)) out[current].registers = std::stoi(m[1]);
        if (std::regex_search(line, m, shared)) out[current].shared = std::stoi(m[1]);
    }
    return out;
}

std::string demangled(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // On failure the mangled name is kept. The demangler's buffer comes from malloc, so it is
    // copied before it is freed; freeing the null pointer of a failed call does nothing.
    std::string out = status == 0 ? text : name;
    std::free(text);
    return out;
}

// Read from the demangled name by kernel_of. An empty method marks a function that is not one of
// the report's kernels, and main drops it.
struct Kernel {
    std::string method;  // "ceiling" for the ceiling kernel
    int count = 0;       // drawings of a register form, 0 for a ring form
    int ring = 0;        // values of a ring form's ring
    int per_turn = 1;    // offsets one turn of the hot loop scans
};

// RegisterLane<M, N, G>, RingLane<M, S>, ombrix_ceiling_kernel<G>.
Kernel kernel_of(const std::string& text) {
    std::smatch m;
    if (std::regex_search(text, m,
                          std::regex(R"(RegisterLane<ombrix::compute::(\w+), (\d+)u, (\d+)u)"))) {
        // For example, "RegisterLane<ombrix::compute::TrendDirection, 10u, 4u" gives method
        // TrendDirection, 10 drawings and 4 offsets per turn. The patterns rely on the u that the
        // demangler prints after unsigned arguments.
        return Kernel{m[1], std::stoi(m[2]), 0, std::stoi(m[3])};
    }
    if (std::regex_search(text, m, std::regex(R"(RingLane<ombrix::compute::(\w+), (\d+)u)"))) {
        return Kernel{m[1], 0, std::stoi(m[2]), 1};
    }
    if (std::regex_search(text, m, std::regex(R"(ombrix_ceiling_kernel<(\d+)u)"))) {
        return Kernel{"ceiling", std::stoi(m[1]), 0, std::stoi(m[1])};
    }
    return Kernel{};
}

// A 3090's multiprocessors, and the most threads of a launch (CudaLimits::max_threads).
constexpr int k3090Multiprocessors = 82;
constexpr int kLaunchLimit = 262'144;

// Threads per block: the scan kernels' kScanBlock, the ceiling's own.
int block_size_of(const Kernel& kernel) { return kernel.method == "ceiling" ? 256 : 128; }

// Blocks a multiprocessor holds by registers, shared memory and threads.
int resident_blocks(int architecture, const Resources& r, int block_size) {
    const int warps = block_size / 32;
    // Counted in registers, not bytes: 32 threads' worth, rounded up to a multiple of 256. With 80
    // registers a warp takes 2,560, so 25 warps fit in 65,536, which is 6 blocks of 4 warps; 81
    // registers round up to 2,816 and leave room for 5. The max keeps a missing figure from
    // dividing by zero.
    const int per_warp = (std::max(r.registers, 1) * 32 + 255) / 256 * 256;
    const int by_registers = 65536 / per_warp / warps;
    const bool ampere = architecture >= 80;
    const int shared_per_sm = ampere ? 102400 : 98304;
    // From sm_80 on, each block is charged 1,024 bytes beyond its own: 11,776 becomes 12,800, and
    // 8 blocks fit in 102,400.
    const int shared = r.shared + (ampere ? 1024 : 0);
    // A kernel that needs no shared memory gets a number too large to be the smallest below.
    const int by_shared = shared > 0 ? shared_per_sm / shared : 1 << 20;
    const int by_threads = (ampere ? 1536 : 2048) / block_size;
    return std::min({by_registers, by_shared, by_threads, ampere ? 16 : 32});
}

// One line of the report. For a register form the figures are per offset, divided by the offsets
// of a turn; for a ring form they are per turn of its offset loop, which scans one.
struct Row {
    int architecture = 0;
    Kernel kernel;
    Resources resources;
    int blocks = 0;
    // False for rows from a ptxas log and for kernels in which no loop was found; main then prints
    // the resource columns alone.
    bool measured = false;
    double instructions = 0, local_loads = 0, local_stores = 0, fp64 = 0, conversions = 0;
    double per_term = 0;  // a ring form's term loops, per turn of each
};

// The instructions of every block of a loop, inner loops and all.
Counts count_body(const Function& f, const std::vector<Block>& blocks, const Loop& loop) {
    const std::vector<std::size_t> body(loop.body.begin(), loop.body.end());
    return count(f, blocks, body);
}

// Whether the loop steps a generator: the Weyl constant 362,437 (0x587c5) added.
bool draws(const Function& f, const std::vector<Block>& blocks, const Loop& loop) {
    // The body includes nested loops, so a loop around a drawing loop answers true as well;
    // measure therefore takes the deepest one.
    for (const std::size_t b : loop.body) {
        for (std::size_t i = blocks[b].first; i < blocks[b].end; ++i) {
            if (f.code[i].operands.find("0x587c5") != std::string::npos) return true;
        }
    }
    return false;
}

// Looks up the kernel's resources by its mangled name, builds blocks and loops from its code,
// picks the hot loop and turns its counts into the row's figures.
Row measure(int architecture, const Function& f, const Kernel& kernel,
            const std::map<std::string, Resources>& resources) {
    Row row;
    row.architecture = architecture;
    row.kernel = kernel;
    const auto found = resources.find(f.name);
    if (found != resources.end()) row.resources = found->second;
    row.blocks = resident_blocks(architecture, row.resources, block_size_of(kernel));
    const std::vector<Block> blocks = blocks_of(f);
    const std::vector<Loop> loops = loops_of(blocks);
    const Loop* hot = nullptr;
    // The second round runs only when no loop in the first had a vote on its shortest way round.
    for (const bool needs_vote : {true, false}) {
        for (const Loop& loop : loops) {
            if (loop.cycle.empty()) continue;
            if (needs_vote && count(f, blocks, loop.cycle).votes == 0) continue;
            // Strictly deeper, so among loops of equal depth the first by header index stays.
            if (hot == nullptr || loop.depth > hot->depth) hot = &loop;
        }
        if (hot != nullptr) break;
    }
    if (hot == nullptr) return row;
    row.measured = true;
    if (kernel.ring != 0) {
        // A ring form's offsets are one to a turn of the innermost loop that draws values, its
        // terms in loops of their own inside it: figures for the loop outside them, plus a turn
        // of each; local memory and FP64 counted anywhere in it.
        const Loop* offsets = nullptr;
        for (const Loop& loop : loops) {
            if (loop.cycle.empty() || !draws(f, blocks, loop)) continue;
            if (offsets == nullptr || loop.depth > offsets->depth) offsets = &loop;
        }
        if (offsets == nullptr) return row;
        const Counts all = count_body(f, blocks, *offsets);
        // The length of the shortest way round, unlike the counts in all, which cover each block
        // of the body.
        row.instructions = static_cast<double>(offsets->length);
        for (const Loop& loop : loops) {
            // A header inside the offset loop's body means a loop nested in it. Each adds one
            // turn: an offset loop of 120 with inner loops of 14 and 9 prints as 120 + 23.
            if (&loop != offsets && offsets->body.count(loop.header) != 0) {
                row.per_term += static_cast<double>(loop.length);
            }
        }
        row.local_loads = static_cast<double>(all.local_loads);
        row.local_stores = static_cast<double>(all.local_stores);
        row.fp64 = static_cast<double>(all.fp64);
        row.conversions = static_cast<double>(all.conversions);
        return row;
    }
    const Counts c = count(f, blocks, hot->cycle);
    const double per = std::max(kernel.per_turn, 1);
    // With 160 instructions on the way round and 8 offsets per turn, this is 20 per offset.
    row.instructions = static_cast<double>(c.instructions) / per;
    row.local_loads = static_cast<double>(c.local_loads) / per;
    row.local_stores = static_cast<double>(c.local_stores) / per;
    row.fp64 = static_cast<double>(c.fp64) / per;
    row.conversions = static_cast<double>(c.conversions) / per;
    return row;
}

// The most instructions per offset each method may take, in ceilings.
double goal_of(const std::string& method) {
    static const std::map<std::string, double> goals = {
        {"LowestDeltaTotal", 2.0},  {"TrendDirection", 2.0},       {"DeltaPattern", 2.0},
        {"WindowCorrelation", 4.0}, {"MultiWindowConsensus", 4.0}, {"SlidingWindowMae", 6.0},
        {"HoltWinters", 6.0}};
    const auto found = goals.find(method);
    // A method missing from the table gets 0, so main would mark any measured register form of it,
    // up to 16 drawings, that has a ceiling to compare with. A new method needs an entry here.
    return found == goals.end() ? 0.0 : found->second;
}

}  // namespace

// Collects a row for each kernel from the argument groups, sorts them, then prints. Returns 2 for
// bad arguments, 1 when a kernel held to the rule uses local memory or FP64, and 0 otherwise.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<Row> rows;
    std::size_t at = 1;
    while (args.size() > 1 && at < args.size()) {
        if (args[at] == "sass" && at + 3 < args.size()) {
            const int architecture = std::stoi(args[at + 1]);
            const auto resources = read_resources(args[at + 3]);
            for (const Function& f : read_disassembly(args[at + 2])) {
                const Kernel kernel = kernel_of(demangled(f.name));
                if (!kernel.method.empty()) rows.push_back(measure(architecture, f, kernel, resources));
            }
            at += 4;
        } else if (args[at] == "ptxas" && at + 2 < args.size()) {
            const int architecture = std::stoi(args[at + 1]);
            for (const auto& [name, r] : read_ptxas_log(args[at + 2])) {
                Row row;
                row.architecture = architecture;
                row.kernel = kernel_of(demangled(name));
                row.resources = r;
                row.blocks = resident_blocks(architecture, r, block_size_of(row.kernel));
                if (!row.kernel.method.empty()) rows.push_back(row);
            }
            at += 3;
        } else {
            // An unknown word or an incomplete group leaves at short of the end, which the check
            // below turns into the usage message.
            break;
        }
    }
    if (args.empty() || at != args.size()) {
        std::fprintf(stderr, "usage: sass_report <toolkit> (sass <architecture> <disassembly> "
                             "<resources> | ptxas <architecture> <log>)...\n");
        return 2;
    }
    const std::string& toolkit = args[0];
    // Newest architecture first, with its ceiling rows on top; then by method, register forms
    // (ring 0) before ring forms, each by rising size.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.architecture != b.architecture) return a.architecture > b.architecture;
        if ((a.kernel.method == "ceiling") != (b.kernel.method == "ceiling")) {
            return a.kernel.method == "ceiling";
        }
        if (a.kernel.method != b.kernel.method) return a.kernel.method < b.kernel.method;
        if (a.kernel.ring != b.kernel.ring) return a.kernel.ring < b.kernel.ring;
        return a.kernel.count < b.kernel.count;
    });
    std::printf("CUDA %s device code: per offset on the scan loop's common path (a group of "
                "windows the filter rules out), beside the ceiling kernel's\n",
                toolkit.c_str());
    std::printf("(register forms by count of drawings; ring forms, for any count, per offset "
                "outside their term loops + a turn of each, local and FP64 anywhere in them)\n");
    std::printf("%-6s %-26s %4s %5s %6s %8s %13s %8s %11s %5s %5s\n", "arch", "kernel", "regs",
                "stack", "shared", "blocks", "instr", "ceilings", "local ld/st", "fp64", "cvt64");
    std::string offenders;
    std::map<int, double> ceiling;
    for (const Row& row : rows) {
        // Gathered before printing, so that each row can be compared. If an architecture has
        // several ceiling kernels, the last in sort order, with the largest count, is the one
        // kept.
        if (row.kernel.method == "ceiling" && row.measured) ceiling[row.architecture] = row.instructions;
    }
    int fewest_waves = 0;
    int most_waves = 0;
    for (const Row& row : rows) {
        const Kernel& k = row.kernel;
        const std::string name =
            k.method + " " + (k.ring != 0 ? "ring " + std::to_string(k.ring)
                                          : std::to_string(k.count));
        std::printf("sm_%-3d %-26s %4d %5d %6d %5d/SM", row.architecture, name.c_str(),
                    row.resources.registers, row.resources.stack, row.resources.shared,
                    row.blocks);
        if (row.architecture == 86 && k.method != "ceiling" && row.blocks > 0) {
            // For example, 6 blocks of 128 threads on 82 multiprocessors make 62,976 threads a
            // wave, and 262,144 divided by that gives 4, the remainder dropped.
            const int waves = kLaunchLimit / (row.blocks * block_size_of(k) * k3090Multiprocessors);
            fewest_waves = fewest_waves == 0 ? waves : std::min(fewest_waves, waves);
            most_waves = std::max(most_waves, waves);
        }
        if (!row.measured) {
            std::printf("\n");
            continue;
        }
        if (k.ring != 0) {
            std::printf(" %6.0f + %-4.0f %8s %5.0f/%-5.0f %5.0f %5.0f", row.instructions,
                        row.per_term, "", row.local_loads, row.local_stores, row.fp64,
                        row.conversions);
            // For a ring form, any such instruction in the offset loop is enough, with no limit on
            // length. Conversions are printed but do not count against a kernel.
            if (row.local_loads + row.local_stores + row.fp64 != 0.0) {
                offenders += "  sm_" + std::to_string(row.architecture) + " " + name + "\n";
                std::printf("  local or FP64");
            }
            std::printf("\n");
            continue;
        }
        const auto base = ceiling.find(row.architecture);
        // Without a ceiling for the architecture the ratio is 0, which can never be above a goal.
        const double ratio = base == ceiling.end() ? 0.0 : row.instructions / base->second;
        std::printf(" %13.1f %8.2f %5.2f/%-5.2f %5.2f %5.2f", row.instructions, ratio,
                    row.local_loads, row.local_stores, row.fp64, row.conversions);
        // The goals hold for up to 16 drawings; longer windows are marked, not held to them.
        if (k.count != 0 && k.method != "ceiling") {
            // The exact comparison works because these are counts divided by a positive number:
            // the sum is 0 only when each count is.
            const bool clean = row.local_loads + row.local_stores + row.fp64 == 0.0;
            // Only these rows make the program fail. Being above the goal is noted in the table
            // and leaves the exit status alone.
            if (!clean && k.count <= 16) {
                offenders += "  sm_" + std::to_string(row.architecture) + " " + name + "\n";
            }
            if (!clean) {
                std::printf("  local or FP64");
            } else if (k.count <= 16 && ratio > goal_of(k.method)) {
                std::printf("  above its goal");
            }
        }
        std::printf("\n");
    }
    if (most_waves > 0) {
        std::printf("A 3090 (%d multiprocessors) runs every full launch in whole waves of the "
                    "kernel's resident blocks, %d to %d waves of up to %d threads: all of its "
                    "multiprocessors busy to the last block.\n",
                    k3090Multiprocessors, fewest_waves, most_waves, kLaunchLimit);
    }
    // Checked after the whole table is out, so a failing build step still shows its figures.
    if (!offenders.empty()) {
        std::fprintf(stderr, "These scan loops use local memory or FP64 on their common path:\n%s",
                     offenders.c_str());
        return 1;
    }
    return 0;
}
