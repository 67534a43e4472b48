#include "search/query.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "search/engine.hpp"
#include "search/schema.hpp"
#include "search/words.hpp"

namespace tessaverdin::search {

namespace {

// Parentheses deeper than this are refused: no real search needs them, and the parser and the
// engine both recurse once per level.
constexpr int kMaxNesting = 64;

enum class Op : char {
  term = 't',
  field_term = 'b',
  phrase = 'p',
  any = '|',  // OR
  all = '&',  // AND
  and_maybe = 'm',
  and_not = '-',
  filter = 'f',
  unweighted = '0',
  nothing = 'n',
};

struct Node {
  Op op;
  std::string term;
  std::vector<int> kids;
  Xapian::termpos position = 0;  // of a word: its first place in the query
};

constexpr int kEmpty = -1;  // no clause at all (as opposed to one that matches nothing)

// Every node is made once: structurally equal clauses get the same id, which is how repeats
// are found (a word, a phrase, a whole group) without comparing them.
class Builder {
 public:
  int term(std::string t) {
    std::string key = "t" + t;
    Xapian::termpos next = words_ + 1;
    int id = intern(std::move(key), Node{Op::term, std::move(t), {}, next});
    if (node(id).position == next) words_ = next;
    return id;
  }

  // A field filter's term: it only selects, so it has no place among the words.
  int field_term(std::string t) {
    std::string key = "b" + t;
    return intern(std::move(key), Node{Op::field_term, std::move(t), {}});
  }

  // Several words that must stand next to each other, in order.
  int words(const std::vector<std::string>& ws) {
    if (ws.empty()) return kEmpty;
    if (ws.size() == 1) return term(ws[0]);
    std::vector<int> kids;
    kids.reserve(ws.size());
    for (const auto& w : ws) kids.push_back(term(w));
    return compound(Op::phrase, std::move(kids));
  }

  // OR or AND of the clauses: nested ones of the same kind are merged in, repeats dropped.
  int combine(Op op, const std::vector<int>& clauses) {
    std::vector<int> kids;
    std::unordered_set<int> seen;
    auto add = [&](int k) {
      if (seen.insert(k).second) kids.push_back(k);
    };
    for (int c : clauses) {
      if (c == kEmpty) continue;
      if (nodes_[static_cast<std::size_t>(c)].op == op) {
        for (int k : nodes_[static_cast<std::size_t>(c)].kids) add(k);
      } else {
        add(c);
      }
    }
    if (kids.empty()) return kEmpty;
    if (kids.size() == 1) return kids[0];
    return compound(op, std::move(kids));
  }

  int binary(Op op, int left, int right) { return compound(op, {left, right}); }
  int unweighted(int clause) { return compound(Op::unweighted, {clause}); }
  int nothing() { return intern("n", Node{Op::nothing, {}, {}}); }

  const Node& node(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
  std::size_t size() const { return nodes_.size(); }

 private:
  int compound(Op op, std::vector<int> kids) {
    std::string key(1, static_cast<char>(op));
    key.resize(1 + kids.size() * sizeof(int));
    std::memcpy(key.data() + 1, kids.data(), kids.size() * sizeof(int));
    return intern(std::move(key), Node{op, {}, std::move(kids)});
  }

  int intern(std::string key, Node n) {
    auto [it, fresh] = ids_.try_emplace(std::move(key), static_cast<int>(nodes_.size()));
    if (fresh) nodes_.push_back(std::move(n));
    return it->second;
  }

  std::vector<Node> nodes_;
  std::unordered_map<std::string, int> ids_;
  Xapian::termpos words_ = 0;
};

enum class Sign { none, required, excluded };
enum class Tok { clause, open, close, op_and, op_or, op_not };

struct Token {
  Tok kind;
  Sign sign = Sign::none;
  int node = kEmpty;      // for a clause; kEmpty when it held no word
  char filter_field = 0;  // the field's term prefix when the clause is a field filter
};

struct FieldName {
  std::string_view name;
  std::string_view prefix;  // empty: the text itself
};

constexpr FieldName kFields[] = {
    {"course", IndexFields::course},
    {"session_id", IndexFields::session_id},
    {"source", IndexFields::source},
    {"doc_id", IndexFields::doc_id},
    {"text", ""},
};

bool is_quote(char32_t c) { return c == U'"' || c == U'\u201C' || c == U'\u201D'; }

class Lexer {
 public:
  Lexer(std::string_view text, Builder& b) : text_(text), b_(b) {}

  std::vector<Token> run() {
    std::optional<Sign> pending;  // a lone sign right before a quote or a parenthesis
    while (pos_ < text_.size()) {
      std::size_t at = pos_;
      char32_t c = next_code_point(text_, pos_);
      if (is_unicode_white_space(c)) continue;
      if (c == U'(' || c == U')') {
        Token t{c == U'(' ? Tok::open : Tok::close};
        if (c == U'(' && pending) t.sign = *pending;
        pending.reset();
        out_.push_back(t);
        continue;
      }
      if (is_quote(c)) {
        Token t{Tok::clause};
        t.sign = pending.value_or(Sign::none);
        pending.reset();
        t.node = b_.words(split_words(quoted()));
        out_.push_back(t);
        continue;
      }
      pos_ = at;
      std::string_view chunk = plain_run();
      Sign sign = Sign::none;
      if (chunk[0] == '+' || chunk[0] == '-') {
        sign = chunk[0] == '+' ? Sign::required : Sign::excluded;
        chunk.remove_prefix(1);
      }
      pending.reset();
      if (chunk.empty()) {
        if (sign != Sign::none && pos_ < text_.size() && starts_group_or_quote()) pending = sign;
        continue;
      }
      if (sign == Sign::none && (chunk == "AND" || chunk == "OR" || chunk == "NOT")) {
        out_.push_back(Token{chunk == "AND" ? Tok::op_and : chunk == "OR" ? Tok::op_or : Tok::op_not});
        continue;
      }
      Token t{Tok::clause};
      t.sign = sign;
      if (!field_clause(chunk, t)) t.node = b_.words(split_words(chunk));
      out_.push_back(t);
    }
    return std::move(out_);
  }

 private:
  // The text up to the closing quote (or the end), which is consumed.
  std::string_view quoted() {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      std::size_t at = pos_;
      if (is_quote(next_code_point(text_, pos_))) return text_.substr(start, at - start);
    }
    return text_.substr(start);
  }

  // Characters up to white space, a quote or a parenthesis.
  std::string_view plain_run() {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      std::size_t at = pos_;
      char32_t c = next_code_point(text_, pos_);
      if (is_unicode_white_space(c) || is_quote(c) || c == U'(' || c == U')') {
        pos_ = at;
        break;
      }
    }
    return text_.substr(start, pos_ - start);
  }

  bool starts_group_or_quote() const {
    std::size_t i = pos_;
    char32_t c = next_code_point(text_, i);
    return c == U'(' || is_quote(c);
  }

  // `name:value` or `name:"quoted value"` for one of the fields.
  bool field_clause(std::string_view chunk, Token& t) {
    std::size_t colon = chunk.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = chunk.substr(0, colon);
    const FieldName* field = nullptr;
    for (const auto& f : kFields) {
      if (f.name == name) field = &f;
    }
    if (field == nullptr) return false;
    std::string_view value = chunk.substr(colon + 1);
    if (value.empty() && pos_ < text_.size()) {
      std::size_t i = pos_;
      if (is_quote(next_code_point(text_, i))) {
        pos_ = i;
        value = quoted();
      }
    }
    if (field->prefix.empty()) {
      t.node = b_.words(split_words(value));
    } else {
      // Exactly as stored: no word splitting, no lower-casing.
      t.node = b_.field_term(boolean_term(field->prefix, value));
      t.filter_field = field->prefix[0];
    }
    return true;
  }

  std::string_view text_;
  Builder& b_;
  std::size_t pos_ = 0;
  std::vector<Token> out_;
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, Builder& b) : toks_(std::move(tokens)), b_(b) {
    // A closing parenthesis without its opening one is dropped, as an unclosed group runs to
    // the end.
    int depth = 0;
    std::vector<Token> kept;
    kept.reserve(toks_.size());
    for (const Token& t : toks_) {
      if (t.kind == Tok::open) ++depth;
      if (t.kind == Tok::close) {
        if (depth == 0) continue;
        --depth;
      }
      kept.push_back(t);
    }
    toks_ = std::move(kept);
  }

  int run() { return any_of(0); }

 private:
  bool at(Tok k) const { return i_ < toks_.size() && toks_[i_].kind == k; }

  [[noreturn]] static void missing_side(std::string_view op) {
    throw Error("parse query: " + std::string(op) + " needs a search term on each side");
  }

  // a OR b OR ...
  int any_of(int depth) {
    std::vector<int> sides{all_of(depth)};
    while (at(Tok::op_or)) {
      ++i_;
      int right = all_of(depth);
      if (sides.back() == kEmpty || right == kEmpty) missing_side("OR");
      sides.push_back(right);
    }
    return b_.combine(Op::any, sides);
  }

  // a AND b NOT c ...: left to right, consecutive ANDs and NOTs gathered.
  int all_of(int depth) {
    std::vector<int> required{sequence(depth)};
    std::vector<int> excluded;
    auto close_excluded = [&] {
      if (excluded.empty()) return;
      int left = b_.combine(Op::all, required);
      required = {b_.binary(Op::and_not, left, b_.combine(Op::any, excluded))};
      excluded.clear();
    };
    for (;;) {
      std::string_view name;
      bool negate = false;
      if (at(Tok::op_and)) {
        ++i_;
        name = "AND";
        if (at(Tok::op_not)) {
          ++i_;
          name = "AND NOT";
          negate = true;
        }
      } else if (at(Tok::op_not)) {
        ++i_;
        name = "NOT";
        negate = true;
      } else {
        break;
      }
      int right = sequence(depth);
      if (required.back() == kEmpty || right == kEmpty) missing_side(name);
      if (negate) {
        excluded.push_back(right);
      } else {
        close_excluded();
        required.push_back(right);
      }
    }
    close_excluded();
    return b_.combine(Op::all, required);
  }

  // Adjacent clauses: optional ones OR-ed, +required ones AND-ed, -excluded ones taken out;
  // field filters restrict the result without adding weight.
  int sequence(int depth) {
    std::vector<int> optional, required, excluded;
    std::vector<std::pair<char, std::vector<int>>> filters;
    for (;;) {
      Sign sign;
      int node;
      char field = 0;
      if (at(Tok::clause)) {
        const Token& t = toks_[i_++];
        sign = t.sign;
        node = t.node;
        field = t.filter_field;
      } else if (at(Tok::open)) {
        sign = toks_[i_++].sign;
        if (depth + 1 > kMaxNesting) {
          throw Error("parse query: groups nested more than " + std::to_string(kMaxNesting) + " deep");
        }
        node = any_of(depth + 1);
        if (at(Tok::close)) ++i_;
      } else {
        break;
      }
      if (node == kEmpty) continue;
      if (sign == Sign::excluded) {
        excluded.push_back(node);
      } else if (field != 0) {
        auto it = std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f.first == field; });
        if (it == filters.end()) it = filters.insert(filters.end(), {field, {}});
        it->second.push_back(node);
      } else if (sign == Sign::required) {
        required.push_back(node);
      } else {
        optional.push_back(node);
      }
    }
    int weighted = kEmpty;
    int must = b_.combine(Op::all, required);
    int may = b_.combine(Op::any, optional);
    if (must != kEmpty && may != kEmpty) {
      weighted = b_.binary(Op::and_maybe, must, may);
    } else {
      weighted = must != kEmpty ? must : may;
    }
    if (!filters.empty()) {
      std::vector<int> per_field;
      for (const auto& f : filters) per_field.push_back(b_.combine(Op::any, f.second));
      int filter = b_.combine(Op::all, per_field);
      weighted = weighted != kEmpty ? b_.binary(Op::filter, weighted, filter) : b_.unweighted(filter);
    }
    if (!excluded.empty()) {
      int out = b_.combine(Op::any, excluded);
      // Only exclusions: nothing is asked for, so nothing is found.
      weighted = weighted != kEmpty ? b_.binary(Op::and_not, weighted, out) : b_.nothing();
    }
    return weighted;
  }

  std::vector<Token> toks_;
  std::size_t i_ = 0;
  Builder& b_;
};

// The engine query of a node. Shared nodes are converted once; a clause that cannot match
// becomes MatchNothing and is folded away by its parent.
class Converter {
 public:
  Converter(const Builder& b, const Xapian::Database* db) : b_(b), db_(db), memo_(b.size()) {}

  Xapian::Query convert(int id) {
    auto& slot = memo_[static_cast<std::size_t>(id)];
    if (!slot) slot = make(b_.node(id));
    return *slot;
  }

 private:
  Xapian::Query make(const Node& n) {
    switch (n.op) {
      case Op::term:
      case Op::field_term:
        if (db_ != nullptr && !db_->term_exists(n.term)) return Xapian::Query::MatchNothing;
        return Xapian::Query(n.term, 1, n.position);
      case Op::phrase:
      case Op::all: {
        std::vector<Xapian::Query> subs;
        subs.reserve(n.kids.size());
        for (int k : n.kids) {
          subs.push_back(convert(k));
          if (subs.back().empty()) return Xapian::Query::MatchNothing;
        }
        if (n.op == Op::all) return Xapian::Query(Xapian::Query::OP_AND, subs.begin(), subs.end());
        return Xapian::Query(Xapian::Query::OP_PHRASE, subs.begin(), subs.end(),
                             static_cast<Xapian::termcount>(subs.size()));
      }
      case Op::any: {
        std::vector<Xapian::Query> subs;
        for (int k : n.kids) {
          Xapian::Query q = convert(k);
          if (!q.empty()) subs.push_back(std::move(q));
        }
        if (subs.empty()) return Xapian::Query::MatchNothing;
        if (subs.size() == 1) return subs[0];
        return Xapian::Query(Xapian::Query::OP_OR, subs.begin(), subs.end());
      }
      case Op::and_maybe:
      case Op::and_not:
      case Op::filter: {
        Xapian::Query left = convert(n.kids[0]);
        Xapian::Query right = convert(n.kids[1]);
        if (left.empty()) return left;
        if (right.empty()) return n.op == Op::filter ? right : left;
        auto op = n.op == Op::and_maybe ? Xapian::Query::OP_AND_MAYBE
                  : n.op == Op::and_not ? Xapian::Query::OP_AND_NOT
                                        : Xapian::Query::OP_FILTER;
        return Xapian::Query(op, left, right);
      }
      case Op::unweighted: {
        Xapian::Query q = convert(n.kids[0]);
        if (q.empty()) return q;
        return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, q, 0.0);
      }
      case Op::nothing: break;
    }
    return Xapian::Query::MatchNothing;
  }

  const Builder& b_;
  const Xapian::Database* db_;
  std::vector<std::optional<Xapian::Query>> memo_;
};

}  // namespace

void check_query_size(std::string_view query) {
  std::string_view q = trim_unicode(query);
  if (q.size() > kMaxQueryBytes || count_word_runs(q) > kMaxQueryWords) throw Error(std::string(kQueryTooLongText));
}

Xapian::Query parse_query_text(std::string_view text, const Xapian::Database* db) {
  Builder b;
  std::vector<Token> tokens = Lexer(text, b).run();
  int root = Parser(std::move(tokens), b).run();
  if (root == kEmpty) return Xapian::Query::MatchNothing;
  try {
    return Converter(b, db).convert(root);
  } catch (const Xapian::Error& e) {
    throw Error("search: " + engine_error_text(e));
  }
}

}  // namespace tessaverdin::search
