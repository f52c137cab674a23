/*
 * Compiles the plural expression of a catalog into a flat list of nodes and evaluates it for a
 * count. from_header cuts the number of forms and the expression out of the header line, parse
 * runs the Parser over the expression, and form walks the nodes from the root through eval.
 * Operands are held as indices into the list, so a rule can be copied or moved freely. form needs
 * a rule that came from one of the three factories, since a default-built one has no nodes to
 * start from.
 */
#include "i18n/plural_rule.hpp"

#include <cctype>
#include <string>

namespace plim::i18n {

namespace {

using Op = PluralRule::Node::Op;

// Recursive descent over C's precedence levels, building nodes as it goes.
class Parser {
public:
    Parser(std::string_view text, std::vector<PluralRule::Node>& nodes) : text_(text), nodes_(nodes) {}

    std::optional<int> whole() {
        auto root = choose();
        skip_space();
        // Text left over after a complete expression is an error, so "n 1" is refused although "n"
        // alone parses.
        if (!root || pos_ != text_.size()) return std::nullopt;
        return root;
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool take(std::string_view token) {
        skip_space();
        if (text_.substr(pos_, token.size()) != token) return false;
        // "<" must not take the first half of "<=", "!" not that of "!=".
        if (token.size() == 1 && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' &&
            (token == "<" || token == ">" || token == "!" || token == "="))
            return false;
        pos_ += token.size();
        return true;
    }
    // Operands are added before the node that uses them, so "n != 1" becomes N at 0, Number at 1
    // and NotEqual at 2 with a = 0 and b = 1. The returned index is what the caller stores as
    // operand or root.
    int add(Op op, int a = -1, int b = -1, int c = -1, unsigned long value = 0) {
        nodes_.push_back({op, value, a, b, c});
        return static_cast<int>(nodes_.size()) - 1;
    }

    // Both branches parse a whole conditional again, so "a ? 0 : b ? 1 : 2" nests the second test
    // in the else branch, as in C.
    std::optional<int> choose() {
        auto cond = either();
        if (!cond) return std::nullopt;
        if (!take("?")) return cond;
        auto yes = choose();
        if (!yes || !take(":")) return std::nullopt;
        auto no = choose();
        if (!no) return std::nullopt;
        return add(Op::Choose, *cond, *yes, *no);
    }
    // The loop folds each new operand into the left side, which makes operators of one level group
    // from the left; the levels below work the same way, so "n-2-1" means (n-2)-1. A missing right
    // operand fails the whole parse.
    std::optional<int> either() {
        auto left = both();
        while (left && take("||")) {
            auto right = both();
            if (!right) return std::nullopt;
            left = add(Op::Or, *left, *right);
        }
        return left;
    }
    std::optional<int> both() {
        auto left = equality();
        while (left && take("&&")) {
            auto right = equality();
            if (!right) return std::nullopt;
            left = add(Op::And, *left, *right);
        }
        return left;
    }
    std::optional<int> equality() {
        auto left = relation();
        while (left) {
            Op op;
            if (take("==")) op = Op::Equal;
            else if (take("!=")) op = Op::NotEqual;
            else break;
            auto right = relation();
            if (!right) return std::nullopt;
            left = add(op, *left, *right);
        }
        return left;
    }
    std::optional<int> relation() {
        auto left = sum();
        while (left) {
            Op op;
            if (take("<=")) op = Op::LessEq;
            else if (take(">=")) op = Op::GreaterEq;
            else if (take("<")) op = Op::Less;
            else if (take(">")) op = Op::Greater;
            else break;
            auto right = sum();
            if (!right) return std::nullopt;
            left = add(op, *left, *right);
        }
        return left;
    }
    std::optional<int> sum() {
        auto left = product();
        while (left) {
            Op op;
            if (take("+")) op = Op::Add;
            else if (take("-")) op = Op::Sub;
            else break;
            auto right = product();
            if (!right) return std::nullopt;
            left = add(op, *left, *right);
        }
        return left;
    }
    std::optional<int> product() {
        auto left = unary();
        while (left) {
            Op op;
            if (take("*")) op = Op::Mul;
            else if (take("/")) op = Op::Div;
            else if (take("%")) op = Op::Mod;
            else break;
            auto right = unary();
            if (!right) return std::nullopt;
            left = add(op, *left, *right);
        }
        return left;
    }
    std::optional<int> unary() {
        if (take("!")) {
            auto inner = unary();
            if (!inner) return std::nullopt;
            return add(Op::Not, *inner);
        }
        return primary();
    }
    std::optional<int> primary() {
        if (++depth_ > 64) return std::nullopt;  // a hostile header cannot recurse without end
        skip_space();
        std::optional<int> result;
        if (take("(")) {
            result = choose();
            if (result && !take(")")) result.reset();
        } else if (pos_ < text_.size() && text_[pos_] == 'n') {
            ++pos_;
            result = add(Op::N);
        } else if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            unsigned long value = 0;
            // Digits are taken only while the value is below 100000000, so it ends at 999999999 at
            // most and fits a 32-bit unsigned long. A further digit stays unread, and whole() then
            // refuses the expression.
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && value < 100000000)
                value = value * 10 + static_cast<unsigned long>(text_[pos_++] - '0');
            result = add(Op::Number, -1, -1, -1, value);
        }
        --depth_;
        return result;
    }

    std::string_view text_;
    // Belongs to the rule being built. A failed parse can leave nodes behind, but parse() then
    // drops that rule.
    std::vector<PluralRule::Node>& nodes_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<PluralRule> PluralRule::parse(std::string_view expression, unsigned forms) {
    if (forms == 0 || forms > 6) return std::nullopt;
    PluralRule rule;
    rule.forms_ = forms;
    Parser parser(expression, rule.nodes_);
    auto root = parser.whole();
    if (!root) return std::nullopt;
    rule.root_ = *root;
    return rule;
}

PluralRule PluralRule::germanic() {
    // Dereferenced without a check because this fixed expression always parses: 1 gives form 0,
    // every other count form 1.
    return *parse("n != 1", 2);
}

std::optional<PluralRule> PluralRule::from_header(std::string_view header) {
    const auto line_at = header.find("Plural-Forms:");
    if (line_at == std::string_view::npos) return std::nullopt;
    std::string_view line = header.substr(line_at + 13);
    line = line.substr(0, line.find('\n'));
    const auto nplurals = line.find("nplurals=");
    // The search starts behind "nplurals=", 9 characters long, so the expression is only found
    // after the number of forms.
    const auto plural = line.find("plural=", nplurals == std::string_view::npos ? 0 : nplurals + 9);
    if (nplurals == std::string_view::npos || plural == std::string_view::npos) return std::nullopt;
    unsigned forms = 0;
    // Without a digit forms stays 0, which parse() refuses.
    for (std::size_t i = nplurals + 9; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        forms = forms * 10 + static_cast<unsigned>(line[i] - '0');
    std::string_view expression = line.substr(plural + 7);
    expression = trim(expression);
    // Trimming comes first so that the ';' is the last character even when a '\r' or blanks end
    // the line.
    if (!expression.empty() && expression.back() == ';') expression.remove_suffix(1);
    return parse(expression, forms);
}

// Comparisons and logic yield 0 or 1, as in C. For "n%10==1 && n%100!=11 ? 0 : 1", 21 gives 0,
// while 11 fails the second test and gives 1.
unsigned long PluralRule::eval(int i, unsigned long n) const {
    const Node& x = nodes_[static_cast<std::size_t>(i)];
    // Operands are evaluated only when called, so And, Or and Choose skip the side they do not
    // need.
    auto A = [&] { return eval(x.a, n); };
    auto B = [&] { return eval(x.b, n); };
    switch (x.op) {
    case Op::Number: return x.value;
    case Op::N: return n;
    case Op::Not: return !A();
    case Op::Mul: return A() * B();
    // The divisor is computed first, and a zero one gives 0 instead of undefined behaviour; "10 /
    // n" at a count of 0 is 0.
    case Op::Div: { const auto d = B(); return d == 0 ? 0 : A() / d; }
    case Op::Mod: { const auto d = B(); return d == 0 ? 0 : A() % d; }
    case Op::Add: return A() + B();
    // The arithmetic is unsigned and wraps: "n - 2" at a count of 1 is the largest unsigned long,
    // not -1.
    case Op::Sub: return A() - B();
    case Op::Less: return A() < B();
    case Op::LessEq: return A() <= B();
    case Op::Greater: return A() > B();
    case Op::GreaterEq: return A() >= B();
    case Op::Equal: return A() == B();
    case Op::NotEqual: return A() != B();
    case Op::And: return A() && B();
    case Op::Or: return A() || B();
    case Op::Choose: return A() ? B() : eval(x.c, n);
    }
    return 0;
}

unsigned PluralRule::form(unsigned long n) const {
    const unsigned long f = eval(root_, n);
    // An expression may yield more than the header's number of forms allows: with "plural=n" and 2
    // forms, a count of 5 falls back to form 0.
    return f < forms_ ? static_cast<unsigned>(f) : 0;
}

}  // namespace plim::i18n
