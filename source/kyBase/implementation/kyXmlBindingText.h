#ifndef KYXMLBINDINGTEXT_H
#define KYXMLBINDINGTEXT_H

// Helpers of the XML bindings of values: the text of numbers (infinite and
// NaN numbers as "inf", "-inf", "nan", so that they read back instead of
// becoming markup), the contents of an element written alone and the maker
// of the built-in dynamic-type binding.
// Private to the library.
#include "kyString.h"

#include <cmath>

class kyXmlDynamicTypeInterface;

namespace kyXmlBindingText {

/// number formatted with format ("%f" when empty); "inf", "-inf" and "nan"
/// for the numbers that have no digits.
inline kyString numberText(double number, const kyString& format)
{
    if (std::isnan(number))
        return kyString("nan");
    if (std::isinf(number))
        return kyString(number < 0 ? "-inf" : "inf");
    return kyString(number, format);
}

/// A number read back: "inf", "+inf", "-inf", "nan" in any case (white space
/// around them allowed), else the text as a number with "." or "," as
/// decimal point (0 when it holds no number).
inline double numberValue(const kyString& text)
{
    const kyString word = text.stripWhiteSpace().toLower();
    if (word == "inf" || word == "+inf")
        return HUGE_VAL;
    if (word == "-inf")
        return -HUGE_VAL;
    if (word == "nan")
        return std::nan("");
    return text.real(9999);
}

/// What lies between the first ">" and the last "<" of text (the contents
/// of one element written alone); empty when there is nothing between.
inline kyString elementContents(const kyString& text)
{
    const char* t = text.getString();
    const unsigned int n = text.length();
    unsigned int last = n;
    while (last > 0 && t[last - 1] != '<')
        --last;
    if (last == 0)
        return kyString();
    const unsigned int before = last - 1;
    unsigned int first = 0;
    while (first < before && t[first] != '>')
        ++first;
    if (first >= before)
        return kyString();
    return kyString(t + first + 1, static_cast<unsigned short>(before - first - 1));
}

} // namespace kyXmlBindingText

/// The built-in dynamic-type binding (reference count 0).
kyXmlDynamicTypeInterface* kyXmlNewBuiltinDynamicTypeBinding();

#endif
