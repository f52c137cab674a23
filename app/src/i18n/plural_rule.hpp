#pragma once
// The plural rule of a catalog: the C expression of its Plural-Forms header
// ("nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : ...);"), compiled once and
// evaluated for every count.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plim::i18n {

class PluralRule {
public:
    // Reads "nplurals=N; plural=EXPR;" out of a catalog header; nullopt when
    // the header has no such line or the expression does not parse.
    static std::optional<PluralRule> from_header(std::string_view header);
    // Parses the expression alone.
    static std::optional<PluralRule> parse(std::string_view expression, unsigned forms);
    // English's rule: one form for 1, the other for everything else.
    static PluralRule germanic();

    // The form index for a count, always below forms().
    unsigned form(unsigned long n) const;
    unsigned forms() const { return forms_; }

    struct Node {
        enum class Op : std::uint8_t {
            Number, N, Not, Mul, Div, Mod, Add, Sub, Less, LessEq, Greater, GreaterEq,
            Equal, NotEqual, And, Or, Choose
        };
        Op op = Op::Number;
        unsigned long value = 0;
        int a = -1, b = -1, c = -1;  // operand nodes
    };

private:
    unsigned long eval(int node, unsigned long n) const;
    std::vector<Node> nodes_;
    int root_ = -1;
    unsigned forms_ = 2;
};

}  // namespace plim::i18n
