#pragma once
// How failures show Qt values: texts as text in quotes, colours by name. Google Test finds PrintTo by
// argument-dependent lookup, so these live in the namespace of the Qt types, the global one; every test
// file that compares such values includes this header, so that all of them print alike.
#include <QColor>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QColor& colour, std::ostream* out)
{
    *out << colour.name().toStdString();
}
