// A code module for the unload-hook test: the callables it makes have their code here, and
// it counts the ones destroyed, so the test sees them go before the module is closed.

#include <functional>
#include <memory>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace {

int released = 0;

struct Token {
  Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { ++released; }
};

}  // namespace

extern "C" {

void unload_probe_record(kemlin::render::pass::RecordCallback* out) {
  *out = [token = std::make_shared<Token>()](kemlin::render::pass::Recorder& recorder) {
    static_cast<void>(token);
    recorder.NativeCommands();
  };
}

int unload_probe_released() { return released; }

void unload_probe_extract(kecs::world& /*game*/, kecs::world& /*render*/) {}

}  // extern "C"
