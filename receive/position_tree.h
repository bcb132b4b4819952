#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// A sequence with insertion at any position, access by position and a binary search, each
// in O(log n) expected time: a treap ordered by position (each node knows the size of its
// subtree; random priorities keep it balanced). Values never move once inserted, so their
// addresses hold until Clear. Nodes live in blocks of BlockNodes and link by 32-bit number,
// so a value costs its own size and 20 bytes.
//
// A value can be marked (say, a row that passes a page's filter). Each node also counts the
// marked values of its subtree, so the marked values form a sequence of their own: the rank
// of a position among them and the position of a rank are found in O(log n) as well.
template <typename T> class TPositionTree {
public:
    TPositionTree() = default;
    ~TPositionTree() { Clear(); }
    TPositionTree(const TPositionTree&) = delete;
    TPositionTree& operator=(const TPositionTree&) = delete;

    int Size() const { return static_cast<int>(SizeOf(Root)); }

    // Inserts `value` so that it becomes the value at `position` (0..Size()); those from
    // there on move one place on.
    T& Insert(int position, T value, bool marked = false) {
        const uint32_t node = NewNode(std::move(value));
        if (marked) {
            NodeAt(node).Marks = SelfMark | 1;
        }
        uint32_t left = None;
        uint32_t right = None;
        Split(Root, static_cast<uint32_t>(position), left, right);
        Root = Merge(Merge(left, node), right);
        return NodeAt(node).Value;
    }

    // The value at `position`, or nullptr outside 0..Size() - 1.
    T* At(int position) { return const_cast<T*>(std::as_const(*this).At(position)); }
    const T* At(int position) const {
        const uint32_t node = NodeOf(position);
        return node == None ? nullptr : &NodeAt(node).Value;
    }

    int MarkedCount() const { return static_cast<int>(MarkedOf(Root)); }

    bool IsMarked(int position) const {
        const uint32_t node = NodeOf(position);
        return node != None && (NodeAt(node).Marks & SelfMark) != 0;
    }

    // How many marked values come before `position` (0..Size()).
    int MarkedBefore(int position) const {
        uint32_t rest = static_cast<uint32_t>(std::max(position, 0));
        uint32_t marked = 0;
        uint32_t node = Root;
        while (node != None && rest > 0) {
            const TNode& n = NodeAt(node);
            const uint32_t left = SizeOf(n.Left);
            if (rest <= left) {
                node = n.Left;
            } else {
                marked += MarkedOf(n.Left) + ((n.Marks & SelfMark) ? 1 : 0);
                rest -= left + 1;
                node = n.Right;
            }
        }
        return static_cast<int>(marked);
    }

    // The position of the marked value of rank `rank` (0 the first), or -1 when there are
    // not that many.
    int PositionOfMarked(int rank) const {
        if (rank < 0 || rank >= MarkedCount()) {
            return -1;
        }
        uint32_t rest = static_cast<uint32_t>(rank);
        uint32_t position = 0;
        uint32_t node = Root;
        while (node != None) {
            const TNode& n = NodeAt(node);
            const uint32_t left = MarkedOf(n.Left);
            const bool self = (n.Marks & SelfMark) != 0;
            if (rest < left) {
                node = n.Left;
            } else if (self && rest == left) {
                return static_cast<int>(position + SizeOf(n.Left));
            } else {
                rest -= left + (self ? 1 : 0);
                position += SizeOf(n.Left) + 1;
                node = n.Right;
            }
        }
        return -1;
    }

    // Marks each value for which `mark` holds and unmarks the others; O(n).
    template <typename TMark> void Remark(TMark&& mark) { Remark(Root, mark); }

    // For a sequence in which every value for which `before` holds comes ahead of every
    // value for which it does not: the number of values for which it holds.
    template <typename TBefore> int PartitionPoint(TBefore&& before) const {
        uint32_t position = 0;
        uint32_t node = Root;
        while (node != None) {
            const TNode& n = NodeAt(node);
            if (before(n.Value)) {
                position += SizeOf(n.Left) + 1;
                node = n.Right;
            } else {
                node = n.Left;
            }
        }
        return static_cast<int>(position);
    }

    // PartitionPoint and the value at that position (nullptr when it is Size()), found in
    // one descent.
    template <typename TBefore> std::pair<T*, int> LowerBound(TBefore&& before) {
        uint32_t position = 0;
        uint32_t node = Root;
        T* found = nullptr;
        while (node != None) {
            TNode& n = NodeAt(node);
            if (before(std::as_const(n.Value))) {
                position += SizeOf(n.Left) + 1;
                node = n.Right;
            } else {
                found = &n.Value;
                node = n.Left;
            }
        }
        return {found, static_cast<int>(position)};
    }

    // Calls `visit` with every value in position order.
    template <typename TVisit> void ForEach(TVisit&& visit) const {
        std::vector<uint32_t> path;
        uint32_t node = Root;
        while (node != None || !path.empty()) {
            while (node != None) {
                path.push_back(node);
                node = NodeAt(node).Left;
            }
            node = path.back();
            path.pop_back();
            visit(std::as_const(NodeAt(node).Value));
            node = NodeAt(node).Right;
        }
    }

    void Clear() {
        for (uint32_t node = 0; node < Used; ++node) {
            NodeAt(node).~TNode();
        }
        for (TNode* block : Blocks) {
            std::allocator<TNode>().deallocate(block, BlockNodes);
        }
        Blocks.clear();
        Used = 0;
        Root = None;
    }

private:
    static constexpr uint32_t None = UINT32_MAX;
    static constexpr uint32_t SelfMark = 0x80000000u; // in Marks: this node's value is marked
    static constexpr uint32_t BlockShift = 12;
    static constexpr uint32_t BlockNodes = 1u << BlockShift;

    struct TNode {
        T Value;
        uint32_t Left = None;
        uint32_t Right = None;
        uint32_t Count = 1; // nodes in this subtree
        uint32_t Marks = 0; // marked nodes in this subtree, and SelfMark
        uint32_t Priority = 0;
    };

    TNode& NodeAt(uint32_t node) { return Blocks[node >> BlockShift][node & (BlockNodes - 1)]; }
    const TNode& NodeAt(uint32_t node) const {
        return Blocks[node >> BlockShift][node & (BlockNodes - 1)];
    }
    uint32_t SizeOf(uint32_t node) const { return node == None ? 0 : NodeAt(node).Count; }
    uint32_t MarkedOf(uint32_t node) const {
        return node == None ? 0 : NodeAt(node).Marks & ~SelfMark;
    }
    void Recount(uint32_t node) {
        TNode& n = NodeAt(node);
        n.Count = SizeOf(n.Left) + SizeOf(n.Right) + 1;
        const uint32_t self = n.Marks & SelfMark;
        n.Marks = self | (MarkedOf(n.Left) + MarkedOf(n.Right) + (self ? 1 : 0));
    }

    uint32_t NodeOf(int position) const {
        if (position < 0 || position >= Size()) {
            return None;
        }
        uint32_t rest = static_cast<uint32_t>(position);
        uint32_t node = Root;
        while (node != None) {
            const TNode& n = NodeAt(node);
            const uint32_t left = SizeOf(n.Left);
            if (rest < left) {
                node = n.Left;
            } else if (rest == left) {
                return node;
            } else {
                rest -= left + 1;
                node = n.Right;
            }
        }
        return None;
    }

    // The depth is O(log n) expected, as for Split and Merge.
    template <typename TMark> void Remark(uint32_t node, TMark& mark) {
        if (node == None) {
            return;
        }
        TNode& n = NodeAt(node);
        Remark(n.Left, mark);
        Remark(n.Right, mark);
        n.Marks = mark(std::as_const(n.Value)) ? SelfMark : 0;
        Recount(node);
    }

    uint32_t NewNode(T&& value) {
        if ((Used & (BlockNodes - 1)) == 0) {
            Blocks.push_back(std::allocator<TNode>().allocate(BlockNodes));
        }
        const uint32_t node = Used;
        TNode* place = &Blocks[node >> BlockShift][node & (BlockNodes - 1)];
        ::new (static_cast<void*>(place)) TNode{std::move(value)};
        place->Priority = NextPriority();
        ++Used;
        return node;
    }

    // xorshift32: any fixed sequence of well-spread numbers keeps the tree balanced.
    uint32_t NextPriority() {
        Seed ^= Seed << 13;
        Seed ^= Seed >> 17;
        Seed ^= Seed << 5;
        return Seed;
    }

    // The first `count` nodes of `node`'s subtree into `left`, the rest into `right`.
    void Split(uint32_t node, uint32_t count, uint32_t& left, uint32_t& right) {
        if (node == None) {
            left = right = None;
            return;
        }
        TNode& n = NodeAt(node);
        const uint32_t before = SizeOf(n.Left);
        if (count <= before) {
            Split(n.Left, count, left, n.Left);
            right = node;
        } else {
            Split(n.Right, count - before - 1, n.Right, right);
            left = node;
        }
        Recount(node);
    }

    // `left`'s nodes followed by `right`'s.
    uint32_t Merge(uint32_t left, uint32_t right) {
        if (left == None) {
            return right;
        }
        if (right == None) {
            return left;
        }
        if (NodeAt(left).Priority > NodeAt(right).Priority) {
            NodeAt(left).Right = Merge(NodeAt(left).Right, right);
            Recount(left);
            return left;
        }
        NodeAt(right).Left = Merge(left, NodeAt(right).Left);
        Recount(right);
        return right;
    }

    std::vector<TNode*> Blocks;
    uint32_t Used = 0;
    uint32_t Root = None;
    uint32_t Seed = 2463534242u;
};
