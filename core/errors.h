#pragma once
// The errors that a handler may let through to the default error box. Messages are UTF-8. Qt-free:
// the stand-in for the vendor's driver, built without Qt, shares it.
#include <stdexcept>
#include <string>

namespace plukora {

class PlukoraError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read, written or deleted.
class FileError : public PlukoraError {
public:
    using PlukoraError::PlukoraError;
};

// Text that should hold a whole number and does not.
class ConversionError : public PlukoraError {
public:
    using PlukoraError::PlukoraError;
};

// A driver call that fails by raising instead of returning a code, or a driver that cannot be bound.
class DriverError : public PlukoraError {
public:
    using PlukoraError::PlukoraError;
};

} // namespace plukora
