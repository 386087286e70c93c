// A table's batch of changes: checked against the row counts, and carried into Qt's row signals.
#include "UITableViewAdapter.h"

#include <Foundation/Check.h>

#include <algorithm>
#include <climits>
#include <map>
#include <numeric>
#include <set>

bool UITableViewBatch::isEmpty() const {
    return deletedSections.empty() && insertedSections.empty() && deletedRows.empty() &&
           insertedRows.empty() && movedRows.empty();
}

namespace {

constexpr int kUnfilled = -2;
constexpr int kInserted = -1;
// Beyond this many row changes a batch goes through the general translation.
constexpr size_t kSmallBatchLimit = 16;

// Puts the row at `from` right after the row at `previous` (-1: at the top), unless it already
// sits there; `follow` then runs between Qt's signals with the move. False when nothing moved.
bool moveRowAfter(TableRowSignals& out, int from, int previous,
                  const std::function<void(const QtRowMove&)>& follow) {
    const QtRowMove move = QtRowMove::after(from, previous);
    if (move.movesNothing()) return false;
    out.moveRow(move.from, move.destination, [&] { follow(move); });
    return true;
}

// Positions (in `seq`) of one longest strictly increasing subsequence.
std::vector<char> longestIncreasingRun(const std::vector<int>& seq) {
    std::vector<int> tails, tailIndex, previous(seq.size(), -1);
    for (size_t i = 0; i < seq.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), seq[i]);
        const size_t length = size_t(at - tails.begin());
        if (length > 0) previous[i] = tailIndex[length - 1];
        if (at == tails.end()) {
            tails.push_back(seq[i]);
            tailIndex.push_back(int(i));
        } else {
            *at = seq[i];
            tailIndex[length] = int(i);
        }
    }
    std::vector<char> inRun(seq.size(), 0);
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)])
        inRun[size_t(i)] = 1;
    return inRun;
}

} // namespace

std::optional<std::vector<int>> resolveTableBatch(const std::vector<NSInteger>& oldCounts,
                                                  const std::vector<NSInteger>& newCounts,
                                                  const UITableViewBatch& batch) {
    const size_t oldSections = oldCounts.size(), newSections = newCounts.size();
    for (auto s : batch.deletedSections)
        if (s >= oldSections) return std::nullopt;
    for (auto s : batch.insertedSections)
        if (s >= newSections) return std::nullopt;
    if (oldSections - batch.deletedSections.size() != newSections - batch.insertedSections.size())
        return std::nullopt;

    std::vector<int> oldStart(oldSections + 1, 0);
    for (size_t s = 0; s < oldSections; ++s)
        oldStart[s + 1] = oldStart[s] + int(oldCounts[s]);
    const auto oldFlat = [&](const NSIndexPath& p) {
        return oldStart[size_t(p.section)] + int(p.row);
    };

    // The sections that stay, in order, pair up with the new sections that were not inserted.
    std::vector<long> oldOfNew(newSections, -1);
    for (size_t os = 0, ns = 0; os < oldSections; ++os) {
        if (batch.deletedSections.count(os)) continue;
        while (batch.insertedSections.count(ns))
            ++ns;
        oldOfNew[ns++] = long(os);
    }

    std::vector<char> leaves(static_cast<size_t>(oldStart[oldSections]),
                             0); // deleted or moved away
    for (auto s : batch.deletedSections)
        std::fill(leaves.begin() + oldStart[s], leaves.begin() + oldStart[s + 1], 1);
    for (const auto& p : batch.deletedRows) {
        if (!validTablePath(oldCounts, p)) return std::nullopt;
        leaves[size_t(oldFlat(p))] = 1;
    }

    std::vector<std::vector<int>> places(newSections);
    for (size_t ns = 0; ns < newSections; ++ns)
        places[ns].assign(size_t(std::max<NSInteger>(newCounts[ns], 0)), kUnfilled);
    const auto claim = [&](const NSIndexPath& p, int value) {
        if (!validTablePath(newCounts, p)) return false;
        int& slot = places[size_t(p.section)][size_t(p.row)];
        if (slot != kUnfilled) return false;
        slot = value;
        return true;
    };
    for (const auto& p : batch.insertedRows)
        if (!claim(p, kInserted)) return std::nullopt;
    for (const auto& [from, to] : batch.movedRows) {
        if (!validTablePath(oldCounts, from)) return std::nullopt;
        const int flat = oldFlat(from);
        if (leaves[size_t(flat)]) return std::nullopt;
        leaves[size_t(flat)] = 1;
        if (!claim(to, flat)) return std::nullopt;
    }

    std::vector<int> target;
    for (size_t ns = 0; ns < newSections; ++ns) {
        int next = oldOfNew[ns] < 0 ? 0 : oldStart[size_t(oldOfNew[ns])];
        const int end = oldOfNew[ns] < 0 ? 0 : oldStart[size_t(oldOfNew[ns]) + 1];
        for (int& slot : places[ns]) {
            if (slot != kUnfilled) continue;
            if (oldOfNew[ns] < 0) { // the rows of an inserted section come with it
                slot = kInserted;
                continue;
            }
            while (next < end && leaves[size_t(next)])
                ++next;
            if (next == end) return std::nullopt;
            slot = next++;
        }
        while (next < end && leaves[size_t(next)])
            ++next;
        if (next != end) return std::nullopt;
        target.insert(target.end(), places[ns].begin(), places[ns].end());
    }
    return target;
}

void translateTableBatch(int oldCount, const std::vector<int>& target, std::vector<int>& current,
                         TableRowSignals& out) {
    current.resize(size_t(oldCount));
    std::iota(current.begin(), current.end(), 0);

    std::vector<int> rank(size_t(oldCount), -1);
    std::vector<int> byRank;
    for (int old : target) {
        if (old < 0) continue;
        rank[size_t(old)] = int(byRank.size());
        byRank.push_back(old);
    }

    // Removals, from the bottom up so that the rows above keep their indices.
    for (int last = oldCount - 1; last >= 0;) {
        if (rank[size_t(last)] >= 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && rank[size_t(first - 1)] < 0)
            --first;
        out.removeRows(first, last,
                       [&] { current.erase(current.begin() + first, current.begin() + last + 1); });
        last = first - 1;
    }

    // Moves: a longest run of rows already in order stays; every other row goes right after its
    // predecessor in the target.
    std::vector<int> ranks(current.size());
    std::transform(current.begin(), current.end(), ranks.begin(),
                   [&](int old) { return rank[size_t(old)]; });
    if (!std::is_sorted(ranks.begin(), ranks.end())) {
        const auto inRun = longestIncreasingRun(ranks);
        std::vector<char> stays(byRank.size(), 0);
        for (size_t i = 0; i < ranks.size(); ++i)
            stays[size_t(ranks[i])] = inRun[i];
        const auto indexOf = [&](int old) {
            return int(std::find(current.begin(), current.end(), old) - current.begin());
        };
        for (size_t r = 0; r < byRank.size(); ++r) {
            if (stays[r]) continue;
            moveRowAfter(out, indexOf(byRank[r]), r == 0 ? -1 : indexOf(byRank[r - 1]),
                         [&](const QtRowMove& move) {
                             const int moving = current[size_t(move.from)];
                             current.erase(current.begin() + move.from);
                             current.insert(current.begin() + move.landing(), moving);
                         });
        }
    }

    // Insertions, top down: everything above an inserted run is already in its final place.
    for (size_t first = 0; first < target.size();) {
        if (target[first] >= 0) {
            ++first;
            continue;
        }
        size_t last = first;
        while (last + 1 < target.size() && target[last + 1] < 0)
            ++last;
        out.insertRows(int(first), int(last), [&] {
            current.insert(current.begin() + long(first), last - first + 1, kInserted);
        });
        first = last + 1;
    }
    JOTTA_CHECK(current == target && "rows do not match the batch's target");
}

bool translateSmallTableBatch(const std::vector<NSInteger>& oldCounts,
                              const std::vector<NSInteger>& newCounts,
                              const UITableViewBatch& batch, TableRowSignals& out) {
    if (!batch.deletedSections.empty() || !batch.insertedSections.empty() ||
        oldCounts.size() != newCounts.size())
        return false;
    if (batch.deletedRows.size() + batch.insertedRows.size() + batch.movedRows.size() >
        kSmallBatchLimit)
        return false;

    const auto starts = [](const std::vector<NSInteger>& counts) {
        std::vector<long> start(counts.size() + 1, 0);
        for (size_t s = 0; s < counts.size(); ++s)
            start[s + 1] = start[s] + counts[s];
        return start;
    };
    const auto oldStart = starts(oldCounts), newStart = starts(newCounts);
    if (oldStart.back() > INT_MAX || newStart.back() > INT_MAX) return false;

    // Old flat rows that go (deleted or moved away), and what each changed new flat row receives:
    // the old flat row moved there, or kInserted.
    std::vector<NSInteger> counts = oldCounts;
    std::set<int> leaving;
    std::vector<int> deleted;
    std::map<int, int> arriving;
    for (const auto& p : batch.deletedRows) {
        if (!validTablePath(oldCounts, p)) return false;
        const int flat = int(oldStart[size_t(p.section)] + p.row);
        if (!leaving.insert(flat).second) return false;
        deleted.push_back(flat);
        --counts[size_t(p.section)];
    }
    for (const auto& [from, to] : batch.movedRows) {
        if (!validTablePath(oldCounts, from) || !validTablePath(newCounts, to)) return false;
        const int flat = int(oldStart[size_t(from.section)] + from.row);
        if (!leaving.insert(flat).second) return false;
        if (!arriving.emplace(int(newStart[size_t(to.section)] + to.row), flat).second)
            return false;
        --counts[size_t(from.section)];
        ++counts[size_t(to.section)];
    }
    for (const auto& p : batch.insertedRows) {
        if (!validTablePath(newCounts, p)) return false;
        if (!arriving.emplace(int(newStart[size_t(p.section)] + p.row), kInserted).second)
            return false;
        ++counts[size_t(p.section)];
    }
    // Every section must end with its new count, so that the rows that stay fill the rest in order.
    if (counts != newCounts) return false;

    // Removals, from the bottom up so that the rows above keep their indices.
    std::sort(deleted.rbegin(), deleted.rend());
    for (size_t i = 0; i < deleted.size();) {
        const int last = deleted[i];
        int first = last;
        while (++i < deleted.size() && deleted[i] == first - 1)
            --first;
        out.removeRows(first, last, [] {});
    }

    // Between removals and insertions the rows are those that stay, in their order, with the moved
    // rows among them at known places.
    struct Moving {
        int position, old;
    };
    std::vector<Moving> moving;
    for (const auto& [to, old] : arriving) {
        if (old == kInserted) continue;
        const auto below = std::lower_bound(deleted.begin(), deleted.end(), old,
                                            std::greater<>()); // deleted is descending
        moving.push_back({old - int(deleted.end() - below), old});
    }
    const auto byPosition = [&] {
        std::sort(moving.begin(), moving.end(),
                  [](const Moving& a, const Moving& b) { return a.position < b.position; });
    };
    byPosition();
    const auto positionOfMoving = [&](int old) {
        return std::find_if(moving.begin(), moving.end(),
                            [&](const Moving& m) { return m.old == old; })
            ->position;
    };
    const auto positionOfStaying = [&](int nth) {
        int before = 0;
        for (const auto& m : moving) {
            if (m.position > nth + before) break;
            ++before;
        }
        return nth + before;
    };

    // Moves, in the order of their new rows: each goes right after the row that precedes it
    // among the rows that were there before.
    std::vector<int> inPlace;
    for (const auto& [to, old] : arriving) {
        if (old == kInserted) continue;
        int previous = to - 1;
        for (auto it = arriving.find(previous); it != arriving.end() && it->second == kInserted;
             it = arriving.find(previous))
            --previous;
        int after = -1;
        if (previous >= 0) {
            const auto it = arriving.find(previous);
            if (it != arriving.end())
                after = positionOfMoving(it->second);
            else
                after = positionOfStaying(
                    previous -
                    int(std::distance(arriving.begin(), arriving.lower_bound(previous))));
        }
        const bool moved =
            moveRowAfter(out, positionOfMoving(old), after, [&, old = old](const QtRowMove& move) {
                const int placed = move.landing();
                for (auto& m : moving) {
                    if (m.old == old) continue;
                    if (m.position > move.from) --m.position;
                    if (m.position >= placed) ++m.position;
                }
                std::find_if(moving.begin(), moving.end(), [&](const Moving& m) {
                    return m.old == old;
                })->position = placed;
                byPosition();
            });
        if (!moved) inPlace.push_back(to);
    }

    // Insertions, top down: everything above an inserted run is already in its final place.
    for (auto it = arriving.begin(); it != arriving.end();) {
        if (it->second != kInserted) {
            ++it;
            continue;
        }
        const int first = it->first;
        int last = first;
        while (++it != arriving.end() && it->second == kInserted && it->first == last + 1)
            ++last;
        out.insertRows(first, last, [] {});
    }
    for (int row : inPlace)
        out.rowChanged(row);
    return true;
}

bool validTablePath(const std::vector<NSInteger>& counts, const NSIndexPath& p) {
    return p.section >= 0 && p.section < NSInteger(counts.size()) && p.row >= 0 &&
           p.row < counts[p.section];
}
