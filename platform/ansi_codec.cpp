#include "platform/ansi_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace plukora {

namespace {
constexpr const char* kCodePage = "windows-1250";
}

QString decodeAnsi(QByteArrayView bytes)
{
    QStringDecoder decoder(kCodePage);
    Q_ASSERT(decoder.isValid());
    return decoder.decode(bytes);
}

QByteArray encodeAnsi(QStringView text)
{
    QStringEncoder encoder(kCodePage);
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}

} // namespace plukora
