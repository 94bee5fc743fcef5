#pragma once

// The exchange ledger: what the matter simulations hand each other in a tick, sealed once
// per tick into an order that does not depend on who posted first, and booked into
// per-account totals.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/api/identity.h"

namespace kemlin::matter {

// What OpenAccount answers when no further account fits a 16-bit id.
inline constexpr std::uint16_t kNoAccount = 0xFFFF;

struct Account {
  std::vector<std::int64_t> balance_mg;  // per matter index; missing entries count as 0
  std::int64_t heat_mj = 0;
  std::array<std::int64_t, 3> momentum{};  // gram metres per second
};

struct Exchange {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint16_t matter = 0xFFFF;  // 0xFFFF: heat or momentum only
  std::int64_t amount_mg = 0;
  std::int64_t heat_mj = 0;
  std::array<std::int64_t, 3> momentum{};
  std::array<std::int64_t, 3> position_mm{};
  std::uint32_t step = 0;
  ecs::StableId sender;
  ecs::StableId recipient;
};

struct DrawRequest {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint16_t matter = 0xFFFF;  // 0xFFFF: any matter the asked account holds
  std::int64_t amount_mg = 0;
  std::array<std::int64_t, 3> position_mm{};
  std::int64_t radius_mm = 0;
  std::uint32_t step = 0;
  ecs::StableId asker;
};

// The seal orders: every member takes part, so equal records are identical.
bool SealsBefore(const Exchange& a, const Exchange& b);
bool SealsBefore(const DrawRequest& a, const DrawRequest& b);

class ExchangeLedger {
 public:
  ExchangeLedger();

  // The id of the account `name`, opened when new; kNoAccount when 65,535 accounts exist.
  std::uint16_t OpenAccount(std::string_view name);
  // Appends a sound record stamped with the current step; false (nothing changed) otherwise.
  bool Post(const Exchange& exchange);
  bool PostRequest(const DrawRequest& request);
  // Orders, books and publishes the tick's records; once per tick.
  void Seal();

  std::vector<std::string> names;
  std::vector<Account> accounts;
  std::vector<Exchange> pending;
  std::vector<Exchange> sealed;
  std::vector<DrawRequest> pending_requests;
  std::vector<DrawRequest> sealed_requests;
  std::uint32_t step = 0;

 private:
  bool IsAccount(std::uint16_t id) const { return id < accounts.size(); }
};

}  // namespace kemlin::matter
