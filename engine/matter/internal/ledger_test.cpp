#include "engine/matter/api/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kemlin::matter {
namespace {

Exchange Give(std::uint16_t from, std::uint16_t to, std::uint16_t matter, std::int64_t mg, std::int64_t heat = 0) {
  Exchange e;
  e.from = from;
  e.to = to;
  e.matter = matter;
  e.amount_mg = mg;
  e.heat_mj = heat;
  return e;
}

DrawRequest Ask(std::uint16_t from, std::uint16_t to, std::int64_t mg, std::int64_t radius) {
  DrawRequest r;
  r.from = from;
  r.to = to;
  r.amount_mg = mg;
  r.radius_mm = radius;
  return r;
}

TEST(ExchangeLedger, OpensAccountsOnceAfterTheWorld) {
  ExchangeLedger ledger;
  ASSERT_EQ(ledger.names.size(), 1u);
  EXPECT_EQ(ledger.names[0], "world");
  EXPECT_EQ(ledger.OpenAccount("world"), 0);
  const std::uint16_t flow = ledger.OpenAccount("flow");
  EXPECT_NE(flow, 0);
  EXPECT_EQ(ledger.OpenAccount("body"), flow + 1);
  EXPECT_EQ(ledger.OpenAccount("flow"), flow);
  EXPECT_EQ(ledger.accounts.size(), ledger.names.size());
}

TEST(ExchangeLedger, StopsOpeningBeforeIdsAlias) {
  ExchangeLedger ledger;
  for (int i = 1; i < 65535; ++i) ASSERT_EQ(ledger.OpenAccount(std::to_string(i)), i);
  EXPECT_EQ(ledger.OpenAccount("one too many"), kNoAccount);
  EXPECT_EQ(ledger.names.size(), 65535u);
  EXPECT_EQ(ledger.OpenAccount("65534"), 65534);
  EXPECT_FALSE(ledger.Post(Give(1, kNoAccount, 0, 5)));
  EXPECT_FALSE(ledger.Post(Give(kNoAccount, 1, 0, 5)));
  EXPECT_TRUE(ledger.Post(Give(1, 65534, 0, 5)));
}

TEST(ExchangeLedger, RefusesUnsoundRecordsAndChangesNothing) {
  ExchangeLedger ledger;
  const std::uint16_t a = ledger.OpenAccount("a");
  const std::uint16_t b = ledger.OpenAccount("b");
  Exchange momentum_only = Give(a, b, 0xFFFF, 0);
  momentum_only.momentum[2] = -3;
  struct Case {
    const char* what;
    Exchange e;
    bool accepted;
  };
  const Case cases[] = {
      {"from equals to", Give(a, a, 1, 5), false},
      {"to not opened", Give(a, 9, 1, 5), false},
      {"from not opened", Give(9, a, 1, 5), false},
      {"negative amount", Give(a, b, 1, -1), false},
      {"matter none with an amount", Give(a, b, 0xFFFF, 5), false},
      {"nothing moved", Give(a, b, 1, 0), false},
      {"heat only", Give(a, b, 0xFFFF, 0, 500), true},
      {"momentum only", momentum_only, true},
      {"matter", Give(0, b, 1, 5), true},
  };
  for (const Case& c : cases) {
    const std::size_t before = ledger.pending.size();
    EXPECT_EQ(ledger.Post(c.e), c.accepted) << c.what;
    EXPECT_EQ(ledger.pending.size(), before + (c.accepted ? 1 : 0)) << c.what;
  }
  const std::pair<DrawRequest, bool> requests[] = {
      {Ask(a, b, 0, 10), false}, {Ask(a, b, 5, 0), false}, {Ask(a, a, 5, 10), false},
      {Ask(a, 9, 5, 10), false}, {Ask(9, a, 5, 10), false}, {Ask(a, b, 1, 1), true},
  };
  for (const auto& [request, accepted] : requests) EXPECT_EQ(ledger.PostRequest(request), accepted);
  EXPECT_EQ(ledger.pending_requests.size(), 1u);
}

TEST(ExchangeLedger, BooksEachExchangeOutOfOneAccountIntoAnother) {
  ExchangeLedger ledger;
  const std::uint16_t a = ledger.OpenAccount("a");
  const std::uint16_t b = ledger.OpenAccount("b");
  ASSERT_TRUE(ledger.Post(Give(a, b, 7, 5000)));
  ASSERT_TRUE(ledger.Post(Give(b, a, 0xFFFF, 0, 500)));
  ASSERT_TRUE(ledger.Post(Give(a, b, 7, 5000)));  // identical records both count
  ledger.Seal();
  ASSERT_GE(ledger.accounts[a].balance_mg.size(), 8u);
  ASSERT_GE(ledger.accounts[b].balance_mg.size(), 8u);
  EXPECT_EQ(ledger.accounts[a].balance_mg[7], -10000);
  EXPECT_EQ(ledger.accounts[b].balance_mg[7], 10000);
  EXPECT_EQ(ledger.accounts[a].heat_mj, 500);
  EXPECT_EQ(ledger.accounts[b].heat_mj, -500);
  EXPECT_TRUE(ledger.accounts[0].balance_mg.empty());
  EXPECT_EQ(ledger.sealed.size(), 3u);
}

TEST(ExchangeLedger, ARecordIsReadableOnlyInTheTickAfterItsPost) {
  ExchangeLedger ledger;
  const std::uint16_t a = ledger.OpenAccount("a");
  ledger.Seal();
  ledger.Seal();
  ASSERT_TRUE(ledger.Post(Give(0, a, 2, 9)));
  ASSERT_TRUE(ledger.PostRequest(Ask(a, 0, 3, 4)));
  EXPECT_TRUE(ledger.sealed.empty());
  ledger.Seal();
  ASSERT_EQ(ledger.sealed.size(), 1u);
  EXPECT_EQ(ledger.sealed[0].step, 2u);
  ASSERT_EQ(ledger.sealed_requests.size(), 1u);
  EXPECT_EQ(ledger.sealed_requests[0].step, 2u);
  ledger.Seal();
  EXPECT_TRUE(ledger.sealed.empty());
  EXPECT_TRUE(ledger.sealed_requests.empty());
  EXPECT_EQ(ledger.step, 4u);
}

// Every record both ways of a varied set, with members that tie on the leading keys.
std::vector<Exchange> VariedExchanges(std::uint16_t accounts, int count) {
  std::mt19937_64 random(7);
  std::vector<Exchange> out;
  for (int i = 0; i < count; ++i) {
    Exchange e;
    e.from = static_cast<std::uint16_t>(random() % accounts);
    e.to = static_cast<std::uint16_t>((e.from + 1 + random() % (accounts - 1)) % accounts);
    e.matter = static_cast<std::uint16_t>(random() % 5);
    e.amount_mg = static_cast<std::int64_t>(random() % 3) * 1000;
    e.heat_mj = static_cast<std::int64_t>(random() % 3) - 1 + (e.amount_mg == 0 ? 7 : 0);
    for (int axis = 0; axis < 3; ++axis) {
      e.momentum[axis] = static_cast<std::int64_t>(random() % 3) - 1;
      e.position_mm[axis] = static_cast<std::int64_t>(random() % 2);
    }
    e.sender = {random() % 2, random() % 2};
    e.recipient = {random() % 2, random() % 2};
    out.push_back(e);
    if (i % 10 == 0) out.push_back(e);  // exact duplicates too
  }
  return out;
}

std::vector<DrawRequest> VariedRequests(std::uint16_t accounts, int count) {
  std::mt19937_64 random(11);
  std::vector<DrawRequest> out;
  for (int i = 0; i < count; ++i) {
    DrawRequest r;
    r.from = static_cast<std::uint16_t>(random() % accounts);
    r.to = static_cast<std::uint16_t>((r.from + 1) % accounts);
    r.matter = static_cast<std::uint16_t>(random() % 3);
    r.amount_mg = 1 + static_cast<std::int64_t>(random() % 2);
    r.radius_mm = 1 + static_cast<std::int64_t>(random() % 2);
    for (auto& p : r.position_mm) p = static_cast<std::int64_t>(random() % 2);
    r.asker = {random() % 2, random() % 2};
    out.push_back(r);
  }
  return out;
}

template <class T>
std::vector<unsigned char> Bytes(const std::vector<T>& records) {
  std::vector<unsigned char> bytes;
  for (const T& r : records) {
    // Member by member: padding is not part of a record.
    const auto add = [&](const auto& v) {
      const auto* p = reinterpret_cast<const unsigned char*>(&v);
      bytes.insert(bytes.end(), p, p + sizeof(v));
    };
    add(r.from), add(r.to), add(r.matter), add(r.amount_mg), add(r.position_mm), add(r.step);
    if constexpr (std::is_same_v<T, Exchange>) {
      add(r.heat_mj), add(r.momentum), add(r.sender.hi), add(r.sender.lo), add(r.recipient.hi), add(r.recipient.lo);
    } else {
      add(r.radius_mm), add(r.asker.hi), add(r.asker.lo);
    }
  }
  return bytes;
}

// Three posting "systems" take turns over a shuffled order, as the tick graph may run them.
ExchangeLedger PostShuffled(const std::vector<Exchange>& exchanges, const std::vector<DrawRequest>& requests,
                            std::uint64_t seed) {
  ExchangeLedger ledger;
  for (const char* name : {"flow", "body", "vessel", "organisms"}) ledger.OpenAccount(name);
  std::vector<Exchange> e = exchanges;
  std::vector<DrawRequest> r = requests;
  std::mt19937_64 random(seed);
  std::shuffle(e.begin(), e.end(), random);
  std::shuffle(r.begin(), r.end(), random);
  const std::size_t systems = 3;
  for (std::size_t system = 0; system < systems; ++system) {
    for (std::size_t i = system; i < e.size(); i += systems) EXPECT_TRUE(ledger.Post(e[i]));
    for (std::size_t i = system; i < r.size(); i += systems) EXPECT_TRUE(ledger.PostRequest(r[i]));
  }
  ledger.Seal();
  return ledger;
}

TEST(ExchangeLedger, PostingOrderNeverShowsInTheSealedListsOrTheTotals) {
  const std::vector<Exchange> exchanges = VariedExchanges(5, 2000);
  const std::vector<DrawRequest> requests = VariedRequests(5, 500);
  const ExchangeLedger first = PostShuffled(exchanges, requests, 1);
  ASSERT_EQ(first.sealed.size(), exchanges.size());
  EXPECT_TRUE(std::is_sorted(first.sealed.begin(), first.sealed.end(),
                             [](const Exchange& a, const Exchange& b) { return SealsBefore(a, b); }));
  for (const std::uint64_t seed : {2u, 3u, 4u}) {
    const ExchangeLedger other = PostShuffled(exchanges, requests, seed);
    EXPECT_EQ(Bytes(other.sealed), Bytes(first.sealed));
    EXPECT_EQ(Bytes(other.sealed_requests), Bytes(first.sealed_requests));
    for (std::size_t a = 0; a < first.accounts.size(); ++a) {
      EXPECT_EQ(other.accounts[a].balance_mg, first.accounts[a].balance_mg);
      EXPECT_EQ(other.accounts[a].heat_mj, first.accounts[a].heat_mj);
      EXPECT_EQ(other.accounts[a].momentum, first.accounts[a].momentum);
    }
  }
  // The books balance per matter, heat and momentum component.
  std::vector<std::int64_t> matter(5, 0);
  std::int64_t heat = 0;
  std::array<std::int64_t, 3> momentum{};
  bool moved = false;
  for (const Account& account : first.accounts) {
    for (std::size_t m = 0; m < account.balance_mg.size(); ++m) {
      matter[m] += account.balance_mg[m];
      moved = moved || account.balance_mg[m] != 0;
    }
    heat += account.heat_mj;
    for (int axis = 0; axis < 3; ++axis) momentum[axis] += account.momentum[axis];
  }
  EXPECT_TRUE(moved);
  for (const std::int64_t sum : matter) EXPECT_EQ(sum, 0);
  EXPECT_EQ(heat, 0);
  EXPECT_EQ(momentum, (std::array<std::int64_t, 3>{}));
}

TEST(ExchangeLedger, TotalsWrapInsteadOfOverflowing) {
  ExchangeLedger ledger;
  const std::uint16_t a = ledger.OpenAccount("a");
  const std::uint16_t b = ledger.OpenAccount("b");
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(ledger.Post(Give(a, b, 0, big, big)));
  ASSERT_TRUE(ledger.Post(Give(a, b, 0, big, big)));
  ledger.Seal();
  EXPECT_EQ(static_cast<std::uint64_t>(ledger.accounts[a].balance_mg[0]) +
                static_cast<std::uint64_t>(ledger.accounts[b].balance_mg[0]),
            0u);
  EXPECT_EQ(static_cast<std::uint64_t>(ledger.accounts[a].heat_mj) + static_cast<std::uint64_t>(ledger.accounts[b].heat_mj),
            0u);
  EXPECT_EQ(ledger.accounts[b].balance_mg[0], -2);  // 2 * (2^63 - 1) wraps to -2
}

TEST(ExchangeLedger, SteadyUseTradesStorageInsteadOfAllocating) {
  ExchangeLedger ledger;
  const std::uint16_t a = ledger.OpenAccount("a");
  for (int tick = 0; tick < 3; ++tick) {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ledger.Post(Give(0, a, 1, i + 1)));
    ledger.Seal();
  }
  const Exchange* storage[2] = {ledger.pending.data(), ledger.sealed.data()};
  for (int tick = 0; tick < 4; ++tick) {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ledger.Post(Give(0, a, 1, i + 1)));
    ledger.Seal();
    const Exchange* now[2] = {ledger.pending.data(), ledger.sealed.data()};
    EXPECT_TRUE((now[0] == storage[0] && now[1] == storage[1]) || (now[0] == storage[1] && now[1] == storage[0]));
  }
}

}  // namespace
}  // namespace kemlin::matter
