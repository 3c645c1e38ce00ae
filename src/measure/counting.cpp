// Counting strategies (linear, dense, two hash layouts), the distinct estimate, parallel and per-row counting.
#include "measure/counting.hpp"

#include <algorithm>
#include <bit>

#include "measure/worker_pool.hpp"

namespace {

constexpr uint64_t min_part_outcomes = 131072;  // a part smaller than this does not pay for a thread
// At four bytes an entry, this holds the largest dense table to 4 MiB for each counting context.
constexpr uint64_t dense_cap = uint64_t(1) << 20;
// Tag 0 marks a slot that was never filled, so live generations run from 1 to this value.
constexpr uint16_t last_generation = 0xFFFF;

// The power of two strictly above x, so that x is a valid index into a table of that size: 5 gives
// 8 and 8 gives 16. The result 0 means no usable size, both for x of 2^63 or more and for x = 0
// (bit_floor(0) is 0), so callers test for it before sizing a table.
uint64_t smallest_power_above(uint64_t x) { return x >= (uint64_t(1) << 63) ? 0 : std::bit_floor(x) << 1; }
uint64_t smallest_power_at_least(uint64_t x) { return x <= 1 ? 1 : std::bit_ceil(x); }

// The limit need not be a power of two, but table sizes are: n = 10000 gives 40000, so the largest
// table allowed is 32768. Below n = 1024 the floor of 4096 applies.
uint64_t dense_limit(uint64_t n) { return std::min(std::max(n * 4, uint64_t(4096)), dense_cap); }

// Mixes all bits of the outcome, because the tables keep only the low bits as the slot and raw
// outcomes often differ in a few bits only.
uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Outcomes one by one (weight 1), or the entries of a histogram with their counts (merging).
struct Outcomes {
    const uint64_t* data;
    uint64_t key(uint64_t i) const { return data[i]; }
    static constexpr uint32_t weight(uint64_t) { return 1; }
};
// Holds a reference, so the histogram must outlive the feed that reads it.
struct Entries {
    const Histogram& h;
    uint64_t key(uint64_t i) const { return h.outcomes[i]; }
    uint32_t weight(uint64_t i) const { return h.counts[i]; }
};

// One counting context: its tables survive from one sequence to the next (rows, pieces, parts), hash
// tables through generation tags and the dense table by resetting the entries it used.
class Counter {
public:
    // A null stop means the count is never interrupted.
    explicit Counter(CountStop* stop = nullptr) : stop_(stop) {}

    // In pieces, between which a pending interrupt stops the count (the histogram is then incomplete).
    void count(const uint64_t* data, uint64_t n, const CountPlan& plan, Histogram& out) {
        begin(plan, n, out);
        // The tables and the histogram carry over from piece to piece; only begin and end mark the
        // borders of a sequence.
        for (uint64_t from = 0; from < n; from += count_piece) {
            if (stop_ != nullptr && stop_->now()) break;
            feed(Outcomes{data}, from, std::min(n, from + count_piece));
        }
        // Runs after an interrupted loop too, since the dense entries must be zero again before
        // the next sequence.
        end();
    }

    // Merges histograms of consecutive pieces of one sequence, in order, into out.
    void merge(const std::vector<Histogram>& parts, uint64_t n, Histogram& out) {
        // Looks at no more than 128 outcomes over all parts together, so the largest value found
        // is only a guess; feed_dense copes with a larger one by growing its table or moving to
        // the hash.
        uint64_t largest = 0, biggest_part = 0;
        int seen = 0;
        for (const Histogram& h : parts) {
            biggest_part = std::max<uint64_t>(biggest_part, h.size());
            for (size_t i = 0; i < h.size() && seen < 128; ++i, ++seen) largest = std::max(largest, h.outcomes[i]);
        }
        CountPlan plan;
        plan.dense_limit = dense_limit(n);
        const uint64_t size = smallest_power_above(largest);
        if (largest < plan.dense_limit && size != 0 && size <= plan.dense_limit) {
            plan.strategy = CountStrategy::dense;
            plan.dense_size = std::max<uint64_t>(8, size);
        } else {
            // The separate layout is used because it can grow: the biggest part's size is only a
            // lower bound on the distinct outcomes of the union.
            plan.strategy = CountStrategy::hash_separate;
            plan.distinct = biggest_part;
        }
        begin(plan, n, out);
        // Feeding the parts in sequence order keeps outcomes in order of first appearance, as a
        // single count over the whole sequence would list them.
        for (const Histogram& h : parts) feed(Entries{h}, 0, h.size());
        end();
    }

private:
    // A slot of the combined table, whose key and position mean something only while its tag
    // equals the current generation.
    struct Slot {
        uint64_t key;
        uint32_t position;
        uint16_t tag;
    };

    // Binds the output and readies the chosen table. The histogram must stay in place until end,
    // as out_ points to it. Here n is the length of the whole sequence, which the combined table
    // relies on for its size.
    void begin(const CountPlan& plan, uint64_t n, Histogram& out) {
        out_ = &out;
        out.outcomes.clear();
        out.counts.clear();
        mode_ = plan.strategy;
        dense_used_ = false;
        switch (mode_) {
            case CountStrategy::linear: break;
            case CountStrategy::dense:
                dense_used_ = true;
                dense_size_ = plan.dense_size;
                dense_limit_ = plan.dense_limit;
                // The vector never shrinks, so it may be longer than dense_size_ after an earlier
                // sequence. Entries beyond what this sequence touches are already zero, either new
                // or reset by end.
                if (dense_.size() < dense_size_) dense_.resize(dense_size_, 0);
                break;
            case CountStrategy::hash_separate: begin_separate(plan.distinct); break;
            case CountStrategy::hash_combined: begin_combined(n); break;
        }
    }

    void end() {
        // Still true after a switch from dense to hash, so entries made before the switch are
        // reset as well. Outcomes added after it may lie past the table, hence the bound check.
        // The cost follows the distinct outcomes, not the table size.
        if (dense_used_) {
            for (uint64_t x : out_->outcomes) {
                if (x < dense_.size()) dense_[x] = 0;
            }
        }
        out_ = nullptr;
    }

    // Advancing the generation empties a table without touching it, because old tags no longer
    // match. After 0xFFFF the tags are really cleared and numbering restarts at 1; otherwise slots
    // left from an earlier round would look occupied.
    template <class Clear>
    static uint16_t next_generation(uint16_t g, Clear&& clear_tags) {
        if (g == last_generation) {
            clear_tags();
            return 1;
        }
        return uint16_t(g + 1);
    }

    void begin_separate(uint64_t expected) {
        // At least two slots per expected key: 100 expected gives 256 slots. A larger table from
        // an earlier sequence is kept, which is why the mask is taken from tags_.size() and not
        // from this size.
        const uint64_t size = smallest_power_at_least(std::max<uint64_t>(8, 2 * expected));
        if (tags_.size() < size) {
            tags_.assign(size, 0);
            keys_.resize(size);
            positions_.resize(size);
        }
        separate_generation_ = next_generation(separate_generation_, [&] { std::fill(tags_.begin(), tags_.end(), 0); });
    }

    void begin_combined(uint64_t n) {
        // A sequence of n outcomes has at most n distinct ones, so the table is never more than
        // half full. That is why feed_combined needs no growth check and its probing always meets
        // a free slot.
        const uint64_t size = smallest_power_at_least(std::max<uint64_t>(8, 2 * n));
        if (slots_.size() < size) slots_.assign(size, Slot{0, 0, 0});
        combined_generation_ = next_generation(combined_generation_, [&] {
            for (Slot& s : slots_) s.tag = 0;
        });
    }

    // The two vectors stay parallel, and an outcome's index in them is the position the tables
    // store; entries are never moved or removed during a count.
    void append(uint64_t x, uint32_t w) {
        out_->outcomes.push_back(x);
        out_->counts.push_back(w);
    }

    template <class Src>
    void feed(const Src& src, uint64_t from, uint64_t to) {
        // The mode is read anew for each piece, so once a dense count has switched to the hash,
        // later pieces go straight there.
        switch (mode_) {
            case CountStrategy::linear: feed_linear(src, from, to); return;
            case CountStrategy::dense: feed_dense(src, from, to); return;
            case CountStrategy::hash_separate: feed_separate(src, from, to); return;
            case CountStrategy::hash_combined: feed_combined(src, from, to); return;
        }
    }

    template <class Src>
    void feed_linear(const Src& src, uint64_t from, uint64_t to) {
        Histogram& h = *out_;
        for (uint64_t i = from; i < to; ++i) {
            const uint64_t x = src.key(i);
            // Searches the distinct outcomes found so far, which needs no table to set up or reset
            // but costs their number for each key.
            size_t j = 0;
            while (j < h.size() && h.outcomes[j] != x) ++j;
            if (j < h.size()) {
                h.counts[j] += src.weight(i);
            } else {
                append(x, src.weight(i));
            }
        }
    }

    template <class Src>
    void feed_dense(const Src& src, uint64_t from, uint64_t to) {
        Histogram& h = *out_;
        uint32_t* table = dense_.data();
        for (uint64_t i = from; i < to; ++i) {
            const uint64_t x = src.key(i);
            if (x >= dense_size_) {
                // The table is indexed by the outcome itself, so growing it moves no entry: with
                // size 8, outcome 20 asks for 32 and the old entries stay valid.
                const uint64_t size = smallest_power_above(x);
                if (size == 0 || size > dense_limit_) {
                    // Too wide for a table: the rest goes to the hash, which takes over what was counted.
                    switch_to_hash();
                    // Resumes at i, not after it, because this outcome has not been counted yet.
                    feed_separate(src, i, to);
                    return;
                }
                dense_size_ = size;
                if (dense_.size() < size) dense_.resize(size, 0);
                // The resize may have moved the storage, so the pointer is taken again.
                table = dense_.data();
            }
            uint32_t& entry = table[x];
            if (entry != 0) {
                h.counts[entry - 1] += src.weight(i);
            } else {
                append(x, src.weight(i));
                // The size after the append is the new position plus one, which keeps 0 free to
                // mean not seen.
                entry = uint32_t(h.size());
            }
        }
    }

    void switch_to_hash() {
        mode_ = CountStrategy::hash_separate;
        // Sized from what is already counted, so every existing outcome finds a slot;
        // feed_separate grows the table from there. Histogram positions do not change.
        begin_separate(out_->size());
        const uint64_t mask = tags_.size() - 1;
        for (size_t p = 0; p < out_->size(); ++p) place_separate(out_->outcomes[p], uint32_t(p), mask);
    }

    // Puts a key known to be absent into the separate-array table.
    void place_separate(uint64_t x, uint32_t position, uint64_t mask) {
        // Compares no keys, so a key already present would be entered twice. The table must have a
        // free slot or the probe would not end.
        uint64_t slot = splitmix64(x) & mask;
        while (tags_[slot] == separate_generation_) slot = (slot + 1) & mask;
        tags_[slot] = separate_generation_;
        keys_[slot] = x;
        positions_[slot] = position;
    }

    void grow_separate() {
        const uint64_t size = tags_.size() * 2;
        // Clearing all tags lets the current generation stay as it is, so the tag held by
        // feed_separate remains valid. Keys are re-entered from the histogram, since their slots
        // depend on the new mask.
        tags_.assign(size, 0);
        keys_.resize(size);
        positions_.resize(size);
        const uint64_t mask = size - 1;
        for (size_t p = 0; p < out_->size(); ++p) place_separate(out_->outcomes[p], uint32_t(p), mask);
    }

    template <class Src>
    void feed_separate(const Src& src, uint64_t from, uint64_t to) {
        Histogram& h = *out_;
        const uint16_t tag = separate_generation_;
        uint64_t mask = tags_.size() - 1;
        for (uint64_t i = from; i < to; ++i) {
            const uint64_t x = src.key(i);
            uint64_t slot = splitmix64(x) & mask;
            for (;;) {
                // Slots are never freed within a generation, so reaching a free one proves that
                // the key is new.
                if (tags_[slot] != tag) {
                    tags_[slot] = tag;
                    keys_[slot] = x;
                    positions_[slot] = uint32_t(h.size());
                    append(x, src.weight(i));
                    // Keeps the table under half full after each insertion: 8 slots hold 3 keys,
                    // and the fourth (8 < 10) doubles them to 16. Growth changes the slots, so the
                    // mask is reloaded and the probe ends here.
                    if (tags_.size() < 2 * h.size() + 2) {
                        grow_separate();
                        mask = tags_.size() - 1;
                    }
                    break;
                }
                if (keys_[slot] == x) {
                    h.counts[positions_[slot]] += src.weight(i);
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
    }

    template <class Src>
    void feed_combined(const Src& src, uint64_t from, uint64_t to) {
        Histogram& h = *out_;
        const uint16_t tag = combined_generation_;
        // The slots are not resized during a feed, so the mask and the pointer hold throughout.
        const uint64_t mask = slots_.size() - 1;
        Slot* slots = slots_.data();
        for (uint64_t i = from; i < to; ++i) {
            const uint64_t x = src.key(i);
            uint64_t slot = splitmix64(x) & mask;
            for (;;) {
                Slot& s = slots[slot];
                if (s.tag != tag) {
                    s = Slot{x, uint32_t(h.size()), tag};
                    append(x, src.weight(i));
                    break;
                }
                if (s.key == x) {
                    h.counts[s.position] += src.weight(i);
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
    }

    CountStop* stop_;
    Histogram* out_ = nullptr;
    CountStrategy mode_ = CountStrategy::linear;
    bool dense_used_ = false;
    // The part of dense_ in use for this sequence, which may be shorter than the vector.
    uint64_t dense_size_ = 0;
    uint64_t dense_limit_ = 0;
    std::vector<uint32_t> dense_;  // 1 + histogram position, 0 = not seen
    std::vector<uint16_t> tags_;
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> positions_;
    uint16_t separate_generation_ = 0;
    std::vector<Slot> slots_;
    uint16_t combined_generation_ = 0;
};

// Leaves v sorted and without repeats, which the binary search in estimate_distinct depends on.
uint64_t distinct_in(std::vector<uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v.size();
}

}  // namespace

// ---- analysis --------------------------------------------------------------------------------------

// Two samples of `picks` outcomes each, interleaved at `spacing`: with distinct_first and distinct_second
// distinct outcomes in them and `common` in both, the mark-and-recapture estimate is
// distinct_first * distinct_second / common.
uint64_t estimate_distinct(const uint64_t* data, uint64_t n) {
    // Short sequences skip the sampling and take the upper bound n, which makes plan_count choose
    // the combined table for them.
    if (n <= 1024) return n;
    uint64_t picks = n > 8255 ? n >> 6 : 128;
    picks = std::min<uint64_t>({picks, 2048, n / 2});
    // For n = 100000 there are 1562 picks at spacing 32: the first sample reads positions 0, 64,
    // 128 and so on, the second 32, 96, 160.
    const uint64_t spacing = std::max<uint64_t>(1, n / (2 * picks));
    auto at = [&](uint64_t p) { return data[std::min(p, n - 1)]; };
    std::vector<uint64_t> first(picks), second(picks);
    for (uint64_t i = 0; i < picks; ++i) {
        first[i] = at(2 * spacing * i);
        second[i] = at(2 * spacing * i + spacing);
    }
    const uint64_t distinct_first = distinct_in(first);
    const uint64_t distinct_second = distinct_in(second);
    uint64_t common = 0;
    for (uint64_t x : second) common += std::binary_search(first.begin(), first.end(), x) ? 1 : 0;
    const uint64_t product = distinct_first * distinct_second;
    // Rounded up: 100 and 120 distinct with 40 in common give 300. With none in common the ratio
    // is undefined, so the product is used, raised to at least 8192; the return then caps either
    // result at n.
    const uint64_t estimate =
        common > 0 ? std::max({(product + common - 1) / common, distinct_first, distinct_second})
                   : std::max<uint64_t>(product, 8192);
    return std::min(estimate, n);
}

CountPlan plan_count(const uint64_t* data, uint64_t n) {
    CountPlan plan;
    if (n <= 8) return plan;
    const uint64_t picks = std::min<uint64_t>(n, 128);
    // The picks spread over the whole sequence; up to 255 outcomes the stride is 1, and up to 128
    // every outcome is read.
    const uint64_t stride = std::max<uint64_t>(1, n / picks);
    uint64_t largest = 0;
    for (uint64_t i = 0; i < picks; ++i) largest = std::max(largest, data[i * stride]);
    plan.dense_limit = dense_limit(n);
    const uint64_t size = smallest_power_above(largest);
    // Both the value and its table size must fit: for n = 10000 (limit 40000), a largest of 20000
    // gives a table of 32768, while 35000 would need 65536 and goes to the hash. A sample of zeros
    // only has size 0 and goes there too.
    if (largest < plan.dense_limit && size != 0 && size <= plan.dense_limit) {
        plan.strategy = CountStrategy::dense;
        plan.dense_size = std::max<uint64_t>(8, size);
        return plan;
    }
    plan.distinct = estimate_distinct(data, n);
    // Below a quarter distinct, a table sized by the estimate is much smaller than one sized by n.
    // Above it, the combined table avoids regrowing.
    plan.strategy = 100 * plan.distinct < 25 * n ? CountStrategy::hash_separate : CountStrategy::hash_combined;
    return plan;
}

// Splitting pays only if the merge is small beside the count: for n = 1000000, a dense table of at
// most 125000 entries or at most 50000 distinct outcomes.
bool worth_splitting(const CountPlan& plan, uint64_t n) {
    switch (plan.strategy) {
        case CountStrategy::dense: return plan.dense_size <= n / 8;
        case CountStrategy::hash_separate:
        case CountStrategy::hash_combined: return 100 * plan.distinct <= 5 * n;
        case CountStrategy::linear: return false;
    }
    return false;
}

// ---- counting --------------------------------------------------------------------------------------

namespace {

// Piece i of p of a sequence of n: positions [i n / p, (i + 1) n / p).
uint64_t piece_start(uint64_t i, uint64_t p, uint64_t n) { return i * n / p; }

}  // namespace

Histogram count_outcomes(const uint64_t* data, uint64_t n, int threads, CountStop* stop) {
    Histogram out;
    if (n == 0) return out;
    const CountPlan plan = plan_count(data, n);
    const uint64_t thread_count = uint64_t(std::max(threads, 1));
    // Every thread must get at least min_part_outcomes: 8 threads need 1048576 outcomes.
    if (thread_count > 1 && n >= thread_count * min_part_outcomes && worth_splitting(plan, n)) {
        std::vector<Histogram> parts(thread_count);
        WorkerPool::instance().run(int(thread_count), [&](int part, int) {
            const uint64_t first = piece_start(uint64_t(part), thread_count, n);
            const uint64_t last = piece_start(uint64_t(part) + 1, thread_count, n);
            // All parts share the plan made from the whole sequence, but each has its own Counter
            // and writes its own histogram, so they need no locking.
            Counter(stop).count(data + first, last - first, plan, parts[size_t(part)]);
        });
        Counter(stop).merge(parts, n, out);
        return out;
    }
    Counter(stop).count(data, n, plan, out);
    return out;
}

std::vector<Histogram> count_rows(const uint64_t* data, uint64_t rows, uint64_t shots, int threads, CountStop* stop) {
    std::vector<Histogram> out(rows);
    if (rows == 0 || shots == 0) return out;
    const uint64_t thread_count = uint64_t(std::max(threads, 1));
    auto count_row_range = [&](uint64_t first, uint64_t last) {
        // One Counter serves the whole range, so its tables are allocated once and reused from row
        // to row, while each row gets its own plan.
        Counter counter(stop);
        for (uint64_t r = first; r < last; ++r) {
            const uint64_t* row = data + r * shots;
            counter.count(row, shots, plan_count(row, shots), out[r]);
        }
    };
    if (thread_count <= 1 || rows * shots < min_part_outcomes) {
        count_row_range(0, rows);
        return out;
    }
    if (rows >= thread_count) {
        WorkerPool::instance().run(int(thread_count), [&](int part, int) {
            count_row_range(piece_start(uint64_t(part), thread_count, rows),
                            piece_start(uint64_t(part) + 1, thread_count, rows));
        });
        return out;
    }
    // Fewer rows than threads: cut every row into as many pieces as keep each at least a part's worth,
    // when the merges will be cheap.
    const uint64_t pieces = std::min(thread_count / rows, shots / min_part_outcomes);
    std::vector<CountPlan> plans(rows);
    bool split = pieces >= 2;
    // One row whose merge would be costly turns splitting off for all rows, and the loop ends with
    // the later plans unset; they are used only if every row passed.
    for (uint64_t r = 0; r < rows && split; ++r) {
        plans[r] = plan_count(data + r * shots, shots);
        split = worth_splitting(plans[r], shots);
    }
    if (!split) {
        WorkerPool::instance().run(int(rows), [&](int part, int) { count_row_range(uint64_t(part), uint64_t(part) + 1); });
        return out;
    }
    // Sized before the run, so each task writes to an element of its own and no vector is resized
    // meanwhile.
    std::vector<std::vector<Histogram>> parts(rows, std::vector<Histogram>(pieces));
    WorkerPool::instance().run(int(rows * pieces), [&](int part, int) {
        const uint64_t r = uint64_t(part) / pieces, i = uint64_t(part) % pieces;
        const uint64_t first = piece_start(i, pieces, shots), last = piece_start(i + 1, pieces, shots);
        Counter(stop).count(data + r * shots + first, last - first, plans[r], parts[r][i]);
    });
    // A second run, because a row can be merged only when all its pieces are counted; each task
    // merges one row.
    WorkerPool::instance().run(int(rows), [&](int part, int) {
        Counter(stop).merge(parts[size_t(part)], shots, out[size_t(part)]);
    });
    return out;
}

// Leaves out untouched when the request is too large, and empties it on an interrupt.
ErrorCode count_histograms(const uint64_t* outcomes, uint64_t rows, uint64_t shots, bool merged,
                           std::vector<Histogram>& out) {
    if (histogram_too_large(rows, shots, merged)) return code::histogram_too_large;
    CountStop stop;
    CountStop* const stops = interrupt::taken_here ? &stop : nullptr;
    // Merged rows are counted as one sequence of rows * shots outcomes, giving a single histogram,
    // which is also the right shape for one row.
    if (merged || rows == 1) {
        out.clear();
        out.push_back(count_outcomes(outcomes, rows * shots, rt::host_threads(), stops));
    } else {
        out = count_rows(outcomes, rows, shots, rt::host_threads(), stops);
    }
    // A stopped count leaves partial histograms, so they are dropped and not returned as results.
    if (stop.seen) {
        out.clear();
        return code::interrupted;
    }
    return code::ok;
}
