#include "libs/kecs/api/expr.h"

#include <cctype>
#include <string>

namespace kecs {
namespace {

class expr_parser {
 public:
  expr_parser(const world& w, std::string_view text) : w_(w), text_(text) {}

  result<void> parse(std::vector<term_t>& out) {
    skip_space();
    if (at_end()) return fail("the expression is empty");
    while (true) {
      result<void> r = parse_term(out);
      if (!r) return r;
      skip_space();
      if (at_end()) return {};
      if (text_[pos_] != ',') return fail("expected \",\"");
      ++pos_;
    }
  }

 private:
  result<void> parse_term(std::vector<term_t>& out) {
    skip_space();
    oper_kind prefix = oper_kind::And;
    if (peek('!')) {
      prefix = oper_kind::Not;
      ++pos_;
    } else if (peek('?')) {
      prefix = oper_kind::Optional;
      ++pos_;
    }
    bool chained = false;
    while (true) {
      term_t t;
      result<void> r = parse_id(t);
      if (!r) return r;
      skip_space();
      if (peek('(')) {
        r = parse_source(t);
        if (!r) return r;
        skip_space();
      }
      t.oper = prefix;
      if (text_.substr(pos_, 2) == "||") {
        if (prefix != oper_kind::And) return fail("\"!\" and \"?\" do not combine with \"||\"");
        pos_ += 2;
        t.oper = oper_kind::Or;
        out.push_back(t);
        chained = true;
        continue;
      }
      if (chained) t.oper = oper_kind::And;  // the last term of an Or chain closes it
      out.push_back(t);
      return {};
    }
  }

  result<void> parse_id(term_t& t) {
    skip_space();
    if (peek('[')) return fail("access modifiers are not supported");
    if (peek('(')) {
      ++pos_;
      result<entity_t> first = parse_entity();
      if (!first) return result<void>::failure(first.error());
      skip_space();
      if (!peek(',')) return fail("expected \",\" inside a pair");
      ++pos_;
      result<entity_t> second = parse_entity();
      if (!second) return result<void>::failure(second.error());
      skip_space();
      if (!peek(')')) return fail("expected \")\" after a pair");
      ++pos_;
      t.id = pair(first.value(), second.value());
      return {};
    }
    result<entity_t> e = parse_entity();
    if (!e) return result<void>::failure(e.error());
    t.id = e.value();
    return {};
  }

  result<void> parse_source(term_t& t) {
    ++pos_;  // "("
    skip_space();
    std::string_view name = take_name();
    if (name == "$this") {
      t.src = src_kind::This;
    } else if (!name.empty() && name[0] == '$') {
      return fail("variables are not supported");
    } else if (name == "0") {
      t.src = src_kind::None;
      t.src_entity = 0;
    } else {
      if (name.empty()) return fail("expected a source");
      result<entity_t> e = resolve(name);
      if (!e) return result<void>::failure(e.error());
      if (e.value() == Wildcard || e.value() == Any) return fail("a source must be one entity");
      t.src = src_kind::Entity;
      t.src_entity = e.value();
    }
    skip_space();
    if (peek(',')) return fail("a source takes one entity (pairs are written \"(R, T)\")");
    if (!peek(')')) return fail("expected \")\" after a source");
    ++pos_;
    return {};
  }

  result<entity_t> parse_entity() {
    skip_space();
    std::string_view name = take_name();
    if (name.empty()) return result<entity_t>::failure(message("expected a name"));
    if (name[0] == '$') return result<entity_t>::failure(message("variables are not supported"));
    return resolve(name);
  }

  result<entity_t> resolve(std::string_view name) {
    if (name == "*") return Wildcard;
    if (name == "_") return Any;
    kecs::entity e = w_.lookup_from(0, name, ".", "", false);
    if (e.id() == 0) {
      std::string symbol;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.') {
          symbol += "::";
        } else {
          symbol += name[i];
        }
      }
      e = w_.lookup_symbol(symbol);
    }
    if (e.id() == 0) return result<entity_t>::failure("query expression: no entity \"" + std::string(name) + "\"");
    return e.id();
  }

  std::string_view take_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '*' || c == '$' ||
          c == '#') {
        ++pos_;
      } else {
        break;
      }
    }
    return text_.substr(start, pos_ - start);
  }

  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_end() const { return pos_ >= text_.size(); }
  std::string message(std::string_view what) const {
    return "query expression: " + std::string(what) + " at offset " + std::to_string(pos_);
  }
  result<void> fail(std::string_view what) const { return result<void>::failure(message(what)); }

  const world& w_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

result<void> parse_query_expr(const world& w, std::string_view expr, query_desc& desc) {
  std::vector<term_t> terms;
  result<void> r = expr_parser(w, expr).parse(terms);
  if (!r) return r;
  if (desc.terms.size() + terms.size() > static_cast<std::size_t>(kMaxFields)) {
    return result<void>::failure("query expression: more than " + std::to_string(kMaxFields) + " terms");
  }
  desc.terms.insert(desc.terms.end(), terms.begin(), terms.end());
  return {};
}

result<query> query_from_expr(const world& w, std::string_view expr) {
  query_builder builder = w.query_builder();
  result<void> r = parse_query_expr(w, expr, builder.desc());
  if (!r) return result<query>::failure(r.error());
  return builder.build();
}

}  // namespace kecs
