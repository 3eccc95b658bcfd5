// SPDX-License-Identifier: MIT
#include "implode/implode.h"
#include "implode/implode_chunks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "explode/explode.h"

namespace {

// Chains link positions that share their first 5 or 6 bytes (by hash); the nearest position that
// shares 4, 3 or 2 bytes has a table of its own, since the nearest one is the cheapest match
// of its length. Keeping the short repeats out of the chains makes them far shorter to walk.
constexpr int kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
// Chains of positions that share their first kLongKey bytes (by hash), for long matches.
constexpr uint32_t kLongKey = 8;
constexpr int kTripleBits = 16;
constexpr uint32_t kTripleSize = 1u << kTripleBits;
constexpr uint32_t kWindowMax = 64u << IMPLODE_MAX_DICT_BITS;
// Chain links live in a ring indexed by position; twice the largest window, so a link that a
// search can still follow has never been overwritten.
constexpr uint32_t kRingSize = 2 * kWindowMax;
// Tree nodes are positions plus this, a multiple of the ring size beyond any window, so that 0
// can mean no node and is always out of reach.
constexpr uint32_t kTreeBias = 16 * kRingSize;
constexpr uint32_t kPairCount = 65536;
constexpr uint32_t kEndMarkerExtra = 255;
constexpr int kEndMarkerIndex = 15;
// Bytes held past a position before it is parsed, unless the input has ended: the longest
// match and the eight bytes a hash loads. With them every decision sees the same bytes
// however the input was cut into pieces.
constexpr uint32_t kLookahead = IMPLODE_MAX_MATCH + 8;
// Room for new input beyond the window and the look-ahead; a larger value only makes the
// slides of the buffer rarer.
constexpr uint32_t kInputRoom = 65536;
constexpr size_t kOutputFlush = 65536;
// The last length of every length code: lengths between two of these cost the same bits.
constexpr uint16_t kLengthCodeEnds[] = {2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 23, 39, 71, 135, 263, 518};

struct LevelParams {
    uint32_t chainDepth; // candidates looked at per position
    uint32_t niceLength; // a match this long is taken without looking further
    bool optimal;        // shortest-path parse instead of greedy
    bool tree;           // optimal: search binary trees instead of hash chains
    uint32_t relaxAll;   // optimal: lengths up to this are all tried; longer ones only where
                         // a length code ends and at the longest, which cost the same bits
    uint32_t block;      // optimal: positions per shortest-path block
    uint32_t skipLength; // optimal: positions inside a match this long are not searched
    uint32_t chainKey;   // chains: bytes a chain's positions share (by hash)
    bool longChain;      // chains: go on along the kLongKey-byte chain once a match is that
                         // long (it costs the greedy level more in inserts than it saves)
};

const LevelParams kLevels[3] = {
    {8, 32, false, false, 0, 0, 0, 5, false},
    // Chains of 6 bytes are shorter to walk than chains of 5, which executables (common
    // instruction sequences) make long; the 5-byte repeats they miss cost about 0.15% on text.
    {40, 128, true, false, 32, 16384, 20, 6, true},
    // Searching inside matches of 128 bytes or more buys about 0.01% here and costs a walk of
    // the whole window at every position near the end of a long run.
    {kWindowMax, IMPLODE_MAX_MATCH, true, true, IMPLODE_MAX_MATCH, 65536, 128, 0, false},
};

// Bit costs of every token, including the flag bit.
struct CostModel {
    uint32_t dictBits;
    uint8_t literal[256];
    uint8_t length[IMPLODE_MAX_MATCH + 1]; // flag, length code and extra bits
    uint8_t lengthIndex[IMPLODE_MAX_MATCH + 1];
    // A match's path node less its distance part: its length bits and its length, so that an
    // offer is one addition (see PathNode).
    uint64_t lengthOffer[IMPLODE_MAX_MATCH + 1];
};

int LengthIndex(uint32_t length) {
    int i = 15;
    while (LENGTH_BASE[i] + 2u > length) {
        --i;
    }
    return i;
}

uint32_t LowDistanceBits(uint32_t length, uint32_t dictBits) {
    return length == 2 ? 2 : dictBits;
}

void BuildCostModel(int literalMode, uint32_t dictBits, CostModel* model) {
    model->dictBits = dictBits;
    for (int c = 0; c < 256; ++c) {
        model->literal[c] = static_cast<uint8_t>(
            1 + (literalMode == IMPLODE_LITERAL_ASCII ? ASCII_CODE_LENGTHS[c] : 8));
    }
    model->length[0] = model->length[1] = 0;
    for (uint32_t len = IMPLODE_MIN_MATCH; len <= IMPLODE_MAX_MATCH; ++len) {
        int i = LengthIndex(len);
        model->length[len] =
            static_cast<uint8_t>(1 + LENGTH_CODE_LENGTHS[i] + LENGTH_EXTRA_BITS[i]);
        model->lengthIndex[len] = static_cast<uint8_t>(i);
        model->lengthOffer[len] = (static_cast<uint64_t>(model->length[len]) << 32) | (len << 16);
    }
}

// Bits of the distance part of a match of 3 or more bytes.
uint32_t LongDistanceCost(const CostModel& model, uint32_t distance) {
    return DISTANCE_CODE_LENGTHS[(distance - 1) >> model.dictBits] + model.dictBits;
}

uint32_t MatchCost(const CostModel& model, uint32_t length, uint32_t distance) {
    uint32_t low = LowDistanceBits(length, model.dictBits);
    return model.length[length] + DISTANCE_CODE_LENGTHS[(distance - 1) >> low] + low;
}

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
};

// A node of the shortest-path parse: the cost of the cheapest path to it in the high 32 bits,
// then the length (1 for a literal) and distance of that path's last token. The cheaper of
// two offers is then the smaller number, so a relaxation is one branch-free minimum, and
// offers of equal cost are settled the same way every time.
using PathNode = uint64_t;

PathNode Offer(uint32_t cost, uint32_t length, uint32_t distance) {
    return (static_cast<uint64_t>(cost) << 32) | (length << 16) | distance;
}

uint32_t CostOf(PathNode n) {
    return static_cast<uint32_t>(n >> 32);
}

uint32_t LengthOf(PathNode n) {
    return static_cast<uint32_t>(n >> 16) & 0xFFFF;
}

uint32_t DistanceOf(PathNode n) {
    return static_cast<uint32_t>(n) & 0xFFFF;
}

// The tables keep the low 16 bits of a position: windows are far shorter than 65,536 bytes,
// so the distance back to a recent position is (position - slot) & 0xFFFF. An entry older than
// that comes back as some nearer position; every candidate is compared byte by byte before it
// is used, so such an entry costs a comparison, never a wrong match. Half-size tables stay in
// the caches that a search hits at every position.
using Slot = uint16_t;

uint32_t DistanceBack(uint32_t position, Slot slot) {
    return (position - slot) & 0xFFFF;
}

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t QuadHashAt(const uint8_t* p) {
    return (Load32(p) * 2654435761u) >> (32 - kTripleBits);
}

// Hash of the first 5 to 8 bytes at p.
uint32_t PrefixHashAt(const uint8_t* p, uint32_t bytes) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<uint32_t>(((v << (64 - 8 * bytes)) * 0x9E3779B185EBCA87ull) >>
                                 (64 - kHashBits));
}

uint32_t TripleHashAt(const uint8_t* p) {
    return ((Load32(p) << 8) * 2654435761u) >> (32 - kTripleBits);
}

uint32_t PairAt(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// Length of the common prefix of a and b, at most limit; compares a word at a time.
uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
#else
            break;
#endif
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

} // namespace

struct ImplodeEncoder {
    LevelParams params;
    int literalMode;
    uint32_t window;
    CostModel model;
    ImplodeSink sink;
    void* param;
    std::vector<ImplodeToken>* tokens; // when set, tokens are recorded and no stream is made

    // Input: buffer[0] holds the byte at position bufferStart; positions count from the
    // first input byte.
    std::vector<uint8_t> buffer; // capacity bytes, and a few more that word loads may touch
    uint32_t capacity;
    uint32_t bufferStart;
    uint32_t bufferEnd; // position after the last byte held
    uint32_t pos;       // next position to parse
    bool ended;         // no more input will come
    // A chunk's encoder starts past the input before the chunk: positions before pos are
    // history, put into the match tables once the look-ahead is held, never parsed.
    bool historyPending;
    bool failed;

    std::vector<Slot> head; // chains: latest position of each chain hash
    std::vector<Slot> prev; // chains: by position, distance back to the previous one of
                            // its hash
    // Optimal parse: per 5-byte hash, a binary search tree of the window's positions ordered by
    // the bytes that follow them, each node newer than its children (positions biased by
    // kTreeBias; 0 is no node). By position: the child holding smaller, then greater strings.
    std::vector<uint32_t> treeRoot;
    std::vector<Slot> children;
    uint32_t treeTo;              // positions before this are in the trees
    std::vector<Slot> headLong;   // chains: latest position of each kLongKey-byte hash
    std::vector<Slot> prevLong;   // chains: by position, distance back to the previous one of
                                  // its kLongKey-byte hash
    std::vector<Slot> lastTriple; // latest position of each 3-byte hash
    std::vector<Slot> lastQuad;   // latest position of each 4-byte hash
    std::vector<Slot> lastPair;   // latest position of each 2-byte pair
    std::vector<PathNode> nodes;
    std::vector<ImplodeToken> path;

    std::vector<uint8_t> out; // stream bytes not yet handed to the sink
    uint64_t bits;            // bits not yet whole bytes, least significant first
    int bitCount;
    uint64_t produced;
};

namespace {

const uint8_t* At(const ImplodeEncoder* e, uint32_t position) {
    return e->buffer.data() + (position - e->bufferStart);
}

uint32_t MaxLengthAt(const ImplodeEncoder* e, uint32_t position) {
    return std::min<uint32_t>(IMPLODE_MAX_MATCH, e->bufferEnd - position);
}

// Makes position the newest of a chain: head holds the chain's latest position, links how far
// back each position's predecessor lies.
void LinkIntoChain(Slot* head, Slot* links, uint32_t position) {
    links[position & (kRingSize - 1)] = static_cast<Slot>(DistanceBack(position, *head));
    *head = static_cast<Slot>(position);
}

// Makes a position visible to searches from later positions.
void InsertPosition(ImplodeEncoder* e, uint32_t position) {
    const uint8_t* p = At(e, position);
    if (position + 1 < e->bufferEnd) {
        e->lastPair[PairAt(p)] = static_cast<Slot>(position);
    }
    if (position + 2 < e->bufferEnd) {
        e->lastTriple[TripleHashAt(p)] = static_cast<Slot>(position);
    }
    if (position + 3 < e->bufferEnd) {
        e->lastQuad[QuadHashAt(p)] = static_cast<Slot>(position);
    }
    if (!e->params.tree && position + e->params.chainKey <= e->bufferEnd) {
        LinkIntoChain(&e->head[PrefixHashAt(p, e->params.chainKey)], e->prev.data(), position);
    }
    if (e->params.longChain && position + kLongKey <= e->bufferEnd) {
        LinkIntoChain(&e->headLong[PrefixHashAt(p, kLongKey)], e->prevLong.data(), position);
    }
}

void InsertRange(ImplodeEncoder* e, uint32_t from, uint32_t to) {
    for (uint32_t p = from; p < to; ++p) {
        InsertPosition(e, p);
    }
}

// The nearest length-2 match, within the reach of a length-2 match.
Match FindPairMatch(const ImplodeEncoder* e, uint32_t position) {
    Match m;
    if (position + 1 >= e->bufferEnd) {
        return m;
    }
    const uint8_t* here = At(e, position);
    uint32_t d = DistanceBack(position, e->lastPair[PairAt(here)]);
    if (d != 0 && d <= IMPLODE_SHORT_MATCH_REACH && d <= position &&
        PairAt(here - d) == PairAt(here)) {
        m.length = 2;
        m.distance = d;
    }
    return m;
}

// Offers the repeat that a table of latest positions gives: reported and made the best when
// it is longer than the best.
template <typename Report>
void ProbeSlot(const ImplodeEncoder* e, uint32_t position, uint32_t limit, Slot slot, Match* best,
               Report report) {
    const uint8_t* here = At(e, position);
    uint32_t d = DistanceBack(position, slot);
    if (d != 0 && d <= e->window && d <= position) {
        uint32_t len = CommonLength(here, here - d, limit);
        if (len > best->length) {
            best->length = len;
            best->distance = d;
            report(*best);
        }
    }
}

// Goes on from the nearest short repeats along the chain of the position's first bytes,
// nearest first, reporting each match longer than the best and making it the best. Stops at
// the nice length.
template <typename Report>
void WalkChain(const ImplodeEncoder* e, uint32_t position, uint32_t limit, Match* bestSoFar,
               Report report) {
    if (limit < e->params.chainKey) {
        return;
    }
    Match& best = *bestSoFar;
    const uint8_t* here = At(e, position);
    // Once a candidate shares kLongKey bytes, every longer match shares them too, so the walk
    // goes on along the chain of those bytes, which is far shorter.
    const Slot* links = e->prev.data();
    uint32_t c;
    if (e->params.longChain && best.length >= kLongKey) {
        c = position - best.distance;
        links = e->prevLong.data();
    } else {
        uint32_t d = DistanceBack(position, e->head[PrefixHashAt(here, e->params.chainKey)]);
        if (d == 0 || d > position) {
            return;
        }
        c = position - d;
    }
    for (uint32_t depth = e->params.chainDepth; depth > 0; --depth) {
        if (position - c > e->window) {
            break;
        }
        const uint8_t* there = At(e, c);
        if (there[best.length] == here[best.length]) {
            uint32_t len = CommonLength(here, there, limit);
            if (len > best.length) {
                best.length = len;
                best.distance = position - c;
                report(best);
                if (len >= e->params.niceLength || len == limit) {
                    break;
                }
            }
            if (e->params.longChain && len >= kLongKey) {
                links = e->prevLong.data();
            }
        }
        uint32_t back = links[c & (kRingSize - 1)];
        if (back == 0 || back > c) {
            break;
        }
        c -= back;
    }
}

// A tree link holds how far back from its node the child lies, 0 for none; the child is always
// the older. Links fit in a Slot because a link reaching further than the window is dropped.
uint32_t TreeChild(uint32_t node, Slot link) {
    return link == 0 ? 0 : node - link;
}

Slot TreeLink(uint32_t node, uint32_t child, uint32_t window) {
    return child == 0 || node - child > window ? 0 : static_cast<Slot>(node - child);
}

// Walks the tree of the position's 5-byte hash and puts the position at its root, reporting,
// nearest first, each match longer than every nearer one. The tree is ordered by the first
// limit bytes, so every position's limit is the same however the input was cut: the nice
// length, or what is left at the end of the input. Each node is newer than those below it, so
// for any length the nearest string that shares it lies on the way down; a match that reaches
// the limit takes over the node's subtrees whole, since the strings equal to that point sort
// alike.
template <typename Report>
void WalkTree(ImplodeEncoder* e, uint32_t position, uint32_t limit, Match* best, Report report) {
    const uint8_t* here = At(e, position);
    Slot* kids = e->children.data();
    uint32_t cur = position + kTreeBias;
    uint32_t h = PrefixHashAt(here, 5);
    uint32_t cand = e->treeRoot[h];
    e->treeRoot[h] = cur;
    Slot* smaller = &kids[2 * (cur & (kRingSize - 1))];
    Slot* greater = smaller + 1;
    uint32_t smallerOwner = cur;
    uint32_t greaterOwner = cur;
    uint32_t smallerLength = 0;
    uint32_t greaterLength = 0;
    for (uint32_t depth = e->params.chainDepth;; --depth) {
        uint32_t distance = cur - cand;
        if (depth == 0 || distance > e->window) {
            *smaller = *greater = 0;
            return;
        }
        Slot* pair = &kids[2 * (cand & (kRingSize - 1))];
        const uint8_t* there = here - distance;
        uint32_t len = std::min(smallerLength, greaterLength);
        if (there[len] == here[len]) {
            len += 1 + CommonLength(here + len + 1, there + len + 1, limit - len - 1);
        }
        if (len > best->length) {
            best->length = len;
            best->distance = distance;
            report(*best);
        }
        if (len == limit) {
            *smaller = TreeLink(smallerOwner, TreeChild(cand, pair[0]), e->window);
            *greater = TreeLink(greaterOwner, TreeChild(cand, pair[1]), e->window);
            return;
        }
        if (there[len] < here[len]) {
            *smaller = static_cast<Slot>(smallerOwner - cand);
            smaller = &pair[1];
            smallerOwner = cand;
            cand = TreeChild(cand, *smaller);
            smallerLength = len;
        } else {
            *greater = static_cast<Slot>(greaterOwner - cand);
            greater = &pair[0];
            greaterOwner = cand;
            cand = TreeChild(cand, *greater);
            greaterLength = len;
        }
    }
}

// The tree's view of a position: at most the nice length, less only at the end of the input.
uint32_t TreeLimit(const ImplodeEncoder* e, uint32_t position) {
    return std::min(e->params.niceLength, MaxLengthAt(e, position));
}

// Walks the position's tree from the best of the nearest short repeats, reporting each match
// that is longer, and puts the position into the tree.
template <typename Report>
void SearchTree(ImplodeEncoder* e, uint32_t position, uint32_t limit, Match* best, Report report) {
    uint32_t treeLimit = TreeLimit(e, position);
    if (treeLimit < 5) {
        return;
    }
    Match found = *best;
    WalkTree(e, position, treeLimit, &found, [&](const Match& m) {
        if (m.length < treeLimit) {
            report(m);
        }
    });
    if (found.length > best->length) {
        *best = found;
    }
    if (found.length == treeLimit) {
        const uint8_t* here = At(e, position);
        best->length +=
            CommonLength(here + treeLimit, here + treeLimit - best->distance, limit - treeLimit);
        report(*best);
    }
}

// Puts into the trees every position before the given one that is not there yet. Runs only
// where the look-ahead is held (or the input has ended), so each tree limit is fixed.
void CatchUpTree(ImplodeEncoder* e, uint32_t position) {
    for (; e->treeTo < position; ++e->treeTo) {
        uint32_t limit = TreeLimit(e, e->treeTo);
        if (limit >= 5) {
            Match none;
            none.length = limit;
            WalkTree(e, e->treeTo, limit, &none, [](const Match&) {});
        }
    }
}

// Reports, nearest first, each match of 3 or more bytes that is longer than every nearer one,
// so that for any length the reported match with the smallest distance, the cheapest, is
// known: the nearest 3- and 4-byte repeats, then the chain or the tree. The tree takes the
// position in, and a match that reaches the tree's limit is followed as far as the input
// allows. Returns the longest.
template <typename Report> Match FindMatches(ImplodeEncoder* e, uint32_t position, Report report) {
    if (e->params.tree) {
        CatchUpTree(e, position);
        e->treeTo = position + 1;
    }
    Match best;
    best.length = 2;
    uint32_t limit = MaxLengthAt(e, position);
    if (limit < 3) {
        return Match();
    }
    const uint8_t* here = At(e, position);
    uint32_t enough = std::min(e->params.niceLength, limit);
    ProbeSlot(e, position, limit, e->lastTriple[TripleHashAt(here)], &best, report);
    if (limit >= 4 && best.length < enough) {
        ProbeSlot(e, position, limit, e->lastQuad[QuadHashAt(here)], &best, report);
    }
    if (e->params.tree) {
        SearchTree(e, position, limit, &best, report);
    } else if (best.length < enough) {
        WalkChain(e, position, limit, &best, report);
    }
    return best.distance == 0 ? Match() : best;
}

// Bits saved by a match over spelling its bytes out as literals (negative: a loss).
int64_t MatchSaving(const ImplodeEncoder* e, uint32_t position, const Match& m) {
    if (m.length < IMPLODE_MIN_MATCH) {
        return std::numeric_limits<int64_t>::min();
    }
    const uint8_t* p = At(e, position);
    int64_t literals = 0;
    for (uint32_t i = 0; i < m.length; ++i) {
        literals += e->model.literal[p[i]];
    }
    return literals - MatchCost(e->model, m.length, m.distance);
}

// ---- output ----

void PutBits(ImplodeEncoder* e, uint32_t value, int count) {
    e->bits |= static_cast<uint64_t>(value & ((1u << count) - 1)) << e->bitCount;
    e->bitCount += count;
    while (e->bitCount >= 8) {
        e->out.push_back(static_cast<uint8_t>(e->bits));
        e->bits >>= 8;
        e->bitCount -= 8;
    }
}

void PutLengthCode(ImplodeEncoder* e, int index, uint32_t extra) {
    PutBits(e, 1, 1);
    PutBits(e, LENGTH_CODES[index], LENGTH_CODE_LENGTHS[index]);
    if (LENGTH_EXTRA_BITS[index] != 0) {
        PutBits(e, extra, LENGTH_EXTRA_BITS[index]);
    }
}

void EmitLiteral(ImplodeEncoder* e, uint32_t position) {
    if (e->tokens != nullptr) {
        e->tokens->push_back({0, 0});
        return;
    }
    uint8_t c = *At(e, position);
    PutBits(e, 0, 1);
    if (e->literalMode == IMPLODE_LITERAL_ASCII) {
        PutBits(e, ASCII_CODES[c], ASCII_CODE_LENGTHS[c]);
    } else {
        PutBits(e, c, 8);
    }
}

void EmitMatch(ImplodeEncoder* e, uint32_t length, uint32_t distance) {
    if (e->tokens != nullptr) {
        e->tokens->push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
        return;
    }
    int index = e->model.lengthIndex[length];
    PutLengthCode(e, index, length - 2 - LENGTH_BASE[index]);
    uint32_t low = LowDistanceBits(length, e->model.dictBits);
    uint32_t d = distance - 1;
    PutBits(e, DISTANCE_CODES[d >> low], DISTANCE_CODE_LENGTHS[d >> low]);
    PutBits(e, d, static_cast<int>(low));
}

// Hands the finished bytes to the sink once enough have gathered, or all of them at the end.
void FlushOutput(ImplodeEncoder* e, bool all) {
    if (e->out.empty() || (!all && e->out.size() < kOutputFlush) || e->failed) {
        return;
    }
    if (e->sink != nullptr && !e->sink(e->out.data(), e->out.size(), e->param)) {
        e->failed = true;
    }
    e->produced += e->out.size();
    e->out.clear();
}

// ---- parsing ----

// The more profitable of the nearest pair match and the longest chain match.
Match FindBestMatch(ImplodeEncoder* e, uint32_t position) {
    Match pair = FindPairMatch(e, position);
    Match longest = FindMatches(e, position, [](const Match&) {});
    if (MatchSaving(e, position, pair) > MatchSaving(e, position, longest)) {
        return pair;
    }
    return longest;
}

// One greedy token: the best match at the position if it saves bits, else a literal.
void ParseGreedyStep(ImplodeEncoder* e) {
    Match m = FindBestMatch(e, e->pos);
    InsertPosition(e, e->pos);
    if (MatchSaving(e, e->pos, m) <= 0) {
        EmitLiteral(e, e->pos);
        ++e->pos;
        return;
    }
    InsertRange(e, e->pos + 1, e->pos + m.length);
    EmitMatch(e, m.length, m.distance);
    e->pos += m.length;
}

void Relax(PathNode* node, uint32_t cost, uint32_t length, uint32_t distance) {
    *node = std::min(*node, Offer(cost, length, distance));
}

// Offers the path through node j the matches of lengths from..to at one distance.
void RelaxLengths(ImplodeEncoder* e, uint32_t j, uint32_t from, uint32_t to, uint32_t distance) {
    PathNode* nodes = e->nodes.data() + j;
    const PathNode* offers = e->model.lengthOffer;
    PathNode add = Offer(CostOf(nodes[0]) + LongDistanceCost(e->model, distance), 0, distance);
    uint32_t all = std::min(to, e->params.relaxAll);
    for (uint32_t len = from; len <= all; ++len) {
        nodes[len] = std::min(nodes[len], offers[len] + add);
    }
    if (to > all) {
        uint32_t first = std::max(from, all + 1);
        for (const uint16_t* end =
                 std::lower_bound(std::begin(kLengthCodeEnds), std::end(kLengthCodeEnds), first);
             *end < to; ++end) {
            nodes[*end] = std::min(nodes[*end], offers[*end] + add);
        }
        nodes[to] = std::min(nodes[to], offers[to] + add);
    }
}

// Emits the cheapest path from node 0 to node end.
void EmitPath(ImplodeEncoder* e, uint32_t end) {
    e->path.clear();
    for (uint32_t j = end; j > 0; j -= LengthOf(e->nodes[j])) {
        e->path.push_back({static_cast<uint16_t>(LengthOf(e->nodes[j])),
                           static_cast<uint16_t>(DistanceOf(e->nodes[j]))});
    }
    uint32_t position = e->pos;
    for (auto t = e->path.rbegin(); t != e->path.rend(); ++t) {
        if (t->length == 1) {
            EmitLiteral(e, position);
        } else {
            EmitMatch(e, t->length, t->distance);
        }
        position += t->length;
    }
}

// Cost-optimal parse (shortest path over the exact token costs) of one block. A match of the
// nice length ends the block early and is taken as it stands, which keeps highly repetitive
// data fast.
void ParseOptimalBlock(ImplodeEncoder* e) {
    uint32_t blockLen = std::min(e->params.block, e->bufferEnd - e->pos);
    PathNode* nodes = e->nodes.data();
    const PathNode unreached = std::numeric_limits<PathNode>::max();
    // Nodes are made unreached just ahead of the longest token that can reach them, so a
    // block that a long match ends early costs no more than the positions it parsed.
    uint32_t ready = std::min<uint32_t>(blockLen, IMPLODE_MAX_MATCH);
    std::fill(nodes, nodes + ready + 1, unreached);
    nodes[0] = 0;
    uint32_t end = blockLen;
    Match cut;
    uint32_t skipEnd = 0;
    uint32_t skipDistance = 0;
    for (uint32_t j = 0; j < blockLen; ++j) {
        if (ready < blockLen) {
            nodes[++ready] = unreached;
        }
        uint32_t p = e->pos + j;
        uint32_t base = CostOf(nodes[j]);
        Relax(&nodes[j + 1], base + e->model.literal[*At(e, p)], 1, 0);
        Match pair = FindPairMatch(e, p);
        if (pair.length == 2 && j + 2 <= blockLen) {
            Relax(&nodes[j + 2], base + MatchCost(e->model, 2, pair.distance), 2, pair.distance);
        }
        uint32_t room = blockLen - j;
        if (j < skipEnd) {
            // Inside a long match: its rest is offered, nothing is searched.
            uint32_t rest = std::min(skipEnd - j, room);
            if (rest >= 3) {
                RelaxLengths(e, j, rest, rest, skipDistance);
            }
            InsertPosition(e, p);
            continue;
        }
        uint32_t covered = 2;
        Match longest = FindMatches(e, p, [&](const Match& m) {
            uint32_t to = std::min(m.length, room);
            if (to > covered) {
                RelaxLengths(e, j, covered + 1, to, m.distance);
            }
            covered = m.length;
        });
        InsertPosition(e, p);
        if (longest.length >= e->params.skipLength) {
            skipEnd = j + longest.length;
            skipDistance = longest.distance;
        }
        if (longest.length >= e->params.niceLength) {
            end = j;
            cut = longest;
            break;
        }
    }
    EmitPath(e, end);
    e->pos += end;
    if (cut.length != 0) {
        EmitMatch(e, cut.length, cut.distance);
        InsertRange(e, e->pos + 1, e->pos + cut.length);
        e->pos += cut.length;
    }
}

// Bytes that must lie beyond the parse position before the next step may run.
uint32_t NeededAhead(const ImplodeEncoder* e) {
    return e->params.optimal ? e->params.block + kLookahead : kLookahead;
}

// Parses as far as the input held allows, handing out the stream as it grows.
void ParseHeld(ImplodeEncoder* e) {
    uint32_t need = NeededAhead(e);
    while (!e->failed && e->pos < e->bufferEnd && (e->ended || e->bufferEnd - e->pos >= need)) {
        if (e->historyPending) {
            InsertRange(e, 0, e->pos);
            e->historyPending = false;
        }
        if (e->params.optimal) {
            ParseOptimalBlock(e);
        } else {
            ParseGreedyStep(e);
        }
        FlushOutput(e, false);
    }
}

// Drops input that no later search can reach, to make room for more.
void SlideBuffer(ImplodeEncoder* e) {
    uint32_t oldest = e->params.tree ? std::min(e->pos, e->treeTo) : e->pos;
    uint32_t keepFrom = oldest >= kWindowMax ? oldest - kWindowMax : 0;
    keepFrom = std::max(keepFrom, e->bufferStart);
    uint32_t drop = keepFrom - e->bufferStart;
    std::memmove(e->buffer.data(), e->buffer.data() + drop, e->bufferEnd - keepFrom);
    e->bufferStart = keepFrom;
}

void PutHeader(ImplodeEncoder* e) {
    if (e->tokens == nullptr) {
        e->out.push_back(static_cast<uint8_t>(e->literalMode));
        e->out.push_back(static_cast<uint8_t>(e->model.dictBits));
    }
}

ImplodeEncoder* NewEncoder(const ImplodeOptions& options, ImplodeSink sink, void* param,
                           std::vector<ImplodeToken>* tokens) {
    if (!ImplodeOptionsValid(options) || options.literalMode == IMPLODE_LITERAL_AUTO) {
        return nullptr;
    }
    ImplodeEncoder* e = new ImplodeEncoder();
    e->params = kLevels[options.level - 1];
    e->literalMode = options.literalMode;
    e->window = 64u << options.dictBits;
    BuildCostModel(options.literalMode, static_cast<uint32_t>(options.dictBits), &e->model);
    e->sink = sink;
    e->param = param;
    e->tokens = tokens;
    e->capacity = kWindowMax + NeededAhead(e) + kInputRoom;
    e->buffer.assign(e->capacity + 8, 0);
    e->bufferStart = e->bufferEnd = e->pos = 0;
    e->ended = e->failed = e->historyPending = false;
    if (!e->params.tree) {
        e->head.assign(kHashSize, 0);
        e->prev.assign(kRingSize, 0);
    }
    if (e->params.longChain) {
        e->headLong.assign(kHashSize, 0);
        e->prevLong.assign(kRingSize, 0);
    }
    e->lastPair.assign(kPairCount, 0);
    e->lastTriple.assign(kTripleSize, 0);
    e->lastQuad.assign(kTripleSize, 0);
    if (e->params.optimal) {
        e->nodes.resize(e->params.block + 1);
    }
    if (e->params.tree) {
        e->treeRoot.assign(kHashSize, 0);
        e->children.assign(2 * kRingSize, 0);
    }
    e->treeTo = 0;
    e->bits = 0;
    e->bitCount = 0;
    e->produced = 0;
    PutHeader(e);
    return e;
}

} // namespace

void ImplodeEncoderFree::operator()(ImplodeEncoder* e) const {
    delete e;
}

ImplodeEncoderPtr ImplodeEncoderNew(const ImplodeOptions& options, ImplodeSink sink, void* param) {
    return ImplodeEncoderPtr(NewEncoder(options, sink, param, nullptr));
}

bool ImplodeEncoderWrite(ImplodeEncoder* e, const uint8_t* data, size_t size) {
    if (e->failed || e->ended) {
        return false;
    }
    if (size > IMPLODE_MAX_INPUT - e->bufferEnd) {
        e->failed = true;
        return false;
    }
    while (size > 0 && !e->failed) {
        if (e->bufferEnd - e->bufferStart == e->capacity) {
            SlideBuffer(e);
        }
        size_t room = e->capacity - (e->bufferEnd - e->bufferStart);
        size_t n = std::min(size, room);
        std::memcpy(e->buffer.data() + (e->bufferEnd - e->bufferStart), data, n);
        e->bufferEnd += static_cast<uint32_t>(n);
        data += n;
        size -= n;
        ParseHeld(e);
    }
    return !e->failed;
}

bool ImplodeEncoderFinish(ImplodeEncoder* e) {
    if (e->failed || e->ended) {
        return false;
    }
    e->ended = true;
    ParseHeld(e);
    if (e->tokens == nullptr && !e->failed) {
        PutLengthCode(e, kEndMarkerIndex, kEndMarkerExtra);
        if (e->bitCount > 0) {
            e->out.push_back(static_cast<uint8_t>(e->bits));
            e->bits = 0;
            e->bitCount = 0;
        }
    }
    FlushOutput(e, true);
    return !e->failed;
}

uint64_t ImplodeEncoderInput(const ImplodeEncoder* e) {
    return e->bufferEnd;
}

uint64_t ImplodeEncoderOutput(const ImplodeEncoder* e) {
    return e->produced;
}

void CountLiterals(LiteralModeCounter* counter, const uint8_t* data, size_t size) {
    uint64_t bits = 0;
    for (size_t i = 0; i < size; ++i) {
        bits += ASCII_CODE_LENGTHS[data[i]];
    }
    counter->asciiBits += bits;
    counter->bytes += size;
}

int ChosenLiteralMode(const LiteralModeCounter& counter) {
    return counter.asciiBits < 8 * counter.bytes ? IMPLODE_LITERAL_ASCII : IMPLODE_LITERAL_BINARY;
}

int ChooseLiteralMode(const uint8_t* data, size_t size) {
    LiteralModeCounter counter;
    CountLiterals(&counter, data, size);
    return ChosenLiteralMode(counter);
}

bool ImplodeOptionsValid(const ImplodeOptions& options) {
    return options.literalMode >= IMPLODE_LITERAL_AUTO &&
           options.literalMode <= IMPLODE_LITERAL_ASCII &&
           options.dictBits >= IMPLODE_MIN_DICT_BITS && options.dictBits <= IMPLODE_MAX_DICT_BITS &&
           options.level >= IMPLODE_LEVEL_FAST && options.level <= IMPLODE_LEVEL_BEST;
}

std::vector<ImplodeToken> ImplodeParse(const uint8_t* data, size_t size,
                                       const ImplodeOptions& options) {
    std::vector<ImplodeToken> tokens;
    ImplodeEncoderPtr e(NewEncoder(options, nullptr, nullptr, &tokens));
    if (e != nullptr && ImplodeEncoderWrite(e.get(), data, size)) {
        ImplodeEncoderFinish(e.get());
    }
    return tokens;
}

namespace {

bool AppendToVector(const uint8_t* bytes, size_t size, void* param) {
    std::vector<uint8_t>* v = static_cast<std::vector<uint8_t>*>(param);
    v->insert(v->end(), bytes, bytes + size);
    return true;
}

} // namespace

bool ResolveImplodeOptions(const ImplodeOptions& options, const uint8_t* data, size_t size,
                           ImplodeOptions* resolved) {
    if (!ImplodeOptionsValid(options) || size > IMPLODE_MAX_INPUT) {
        return false;
    }
    *resolved = options;
    if (resolved->literalMode == IMPLODE_LITERAL_AUTO) {
        resolved->literalMode = ChooseLiteralMode(data, size);
    }
    return true;
}

bool Implode(const uint8_t* data, size_t size, const ImplodeOptions& options,
             std::vector<uint8_t>* out) {
    ImplodeOptions resolved;
    if (!ResolveImplodeOptions(options, data, size, &resolved)) {
        return false;
    }
    std::vector<uint8_t> stream;
    ImplodeEncoderPtr e = ImplodeEncoderNew(resolved, AppendToVector, &stream);
    if (!ImplodeEncoderWrite(e.get(), data, size) || !ImplodeEncoderFinish(e.get())) {
        return false;
    }
    out->swap(stream);
    return true;
}

bool ImplodeChunk(const ImplodeOptions& options, const uint8_t* history, size_t historySize,
                  const uint8_t* data, size_t size, bool first, bool last, ImplodeBits* out) {
    out->bytes.clear();
    out->bitCount = 0;
    if (!ImplodeOptionsValid(options) || options.literalMode == IMPLODE_LITERAL_AUTO ||
        historySize > (64u << options.dictBits) || size > IMPLODE_MAX_INPUT - historySize) {
        return false;
    }
    ImplodeEncoderPtr e(NewEncoder(options, AppendToVector, &out->bytes, nullptr));
    if (!first) {
        e->out.clear(); // the header, which only the stream's first chunk carries
    }
    // The history is held and put into the tables but never parsed: the chunk's matches may
    // reach into it as they would have in one unbroken stream.
    e->pos = static_cast<uint32_t>(historySize);
    e->historyPending = historySize != 0;
    if (!ImplodeEncoderWrite(e.get(), history, historySize) ||
        !ImplodeEncoderWrite(e.get(), data, size)) {
        return false;
    }
    e->ended = true;
    ParseHeld(e.get());
    if (e->failed) {
        return false;
    }
    if (last) {
        PutLengthCode(e.get(), kEndMarkerIndex, kEndMarkerExtra);
    }
    FlushOutput(e.get(), true);
    // The bits that do not fill a byte go out as they are: the next chunk's bits follow
    // them directly, and only the stream's end is padded.
    out->bitCount = 8 * static_cast<uint64_t>(out->bytes.size()) + e->bitCount;
    if (e->bitCount > 0) {
        out->bytes.push_back(static_cast<uint8_t>(e->bits));
    }
    return true;
}
