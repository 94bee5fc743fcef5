#include <algorithm>
#include <tuple>

#include "engine/matter/api/ledger.h"

namespace kemlin::matter {
namespace {

auto Key(const Exchange& e) {
  return std::tie(e.step, e.position_mm[0], e.position_mm[1], e.position_mm[2], e.matter, e.from, e.to, e.amount_mg,
                  e.heat_mj, e.momentum[0], e.momentum[1], e.momentum[2], e.sender.hi, e.sender.lo, e.recipient.hi,
                  e.recipient.lo);
}

auto Key(const DrawRequest& r) {
  return std::tie(r.step, r.position_mm[0], r.position_mm[1], r.position_mm[2], r.matter, r.from, r.to, r.amount_mg,
                  r.radius_mm, r.asker.hi, r.asker.lo);
}

// The books wrap instead of overflowing: every amount leaves one account and enters
// another, so the sums over all accounts stay zero whatever the totals reach.
std::int64_t Wrapping(std::int64_t total, std::int64_t amount, bool add) {
  const auto t = static_cast<std::uint64_t>(total);
  const auto a = static_cast<std::uint64_t>(amount);
  return static_cast<std::int64_t>(add ? t + a : t - a);
}

void Book(Account& account, const Exchange& e, bool add) {
  account.heat_mj = Wrapping(account.heat_mj, e.heat_mj, add);
  for (int axis = 0; axis < 3; ++axis) {
    account.momentum[axis] = Wrapping(account.momentum[axis], e.momentum[axis], add);
  }
  if (e.amount_mg != 0) {
    if (account.balance_mg.size() <= e.matter) account.balance_mg.resize(std::size_t{e.matter} + 1, 0);
    account.balance_mg[e.matter] = Wrapping(account.balance_mg[e.matter], e.amount_mg, add);
  }
}

}  // namespace

bool SealsBefore(const Exchange& a, const Exchange& b) { return Key(a) < Key(b); }
bool SealsBefore(const DrawRequest& a, const DrawRequest& b) { return Key(a) < Key(b); }

ExchangeLedger::ExchangeLedger() {
  names.emplace_back("world");
  accounts.emplace_back();
}

std::uint16_t ExchangeLedger::OpenAccount(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<std::uint16_t>(i);
  }
  // Ids are 16 bits and kNoAccount names none: a 65,536th account would alias an id.
  if (names.size() >= kNoAccount) return kNoAccount;
  names.emplace_back(name);
  accounts.emplace_back();
  return static_cast<std::uint16_t>(names.size() - 1);
}

bool ExchangeLedger::Post(const Exchange& exchange) {
  if (!IsAccount(exchange.from) || exchange.to == exchange.from || !IsAccount(exchange.to)) return false;
  if (exchange.amount_mg < 0) return false;
  if (exchange.amount_mg > 0 && exchange.matter == 0xFFFF) return false;
  if (exchange.amount_mg == 0 && exchange.heat_mj == 0 && exchange.momentum[0] == 0 && exchange.momentum[1] == 0 &&
      exchange.momentum[2] == 0) {
    return false;
  }
  pending.push_back(exchange);
  pending.back().step = step;
  return true;
}

bool ExchangeLedger::PostRequest(const DrawRequest& request) {
  if (!IsAccount(request.from) || request.amount_mg < 1 || request.to == request.from || request.radius_mm < 1 ||
      !IsAccount(request.to)) {
    return false;
  }
  pending_requests.push_back(request);
  pending_requests.back().step = step;
  return true;
}

void ExchangeLedger::Seal() {
  std::sort(pending.begin(), pending.end(), [](const Exchange& a, const Exchange& b) { return Key(a) < Key(b); });
  for (const Exchange& e : pending) {
    Book(accounts[e.from], e, false);
    Book(accounts[e.to], e, true);
  }
  pending.swap(sealed);
  pending.clear();
  std::sort(pending_requests.begin(), pending_requests.end(),
            [](const DrawRequest& a, const DrawRequest& b) { return Key(a) < Key(b); });
  pending_requests.swap(sealed_requests);
  pending_requests.clear();
  ++step;
}

}  // namespace kemlin::matter
