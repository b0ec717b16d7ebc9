/*
 * Defines the out-of-line parts of Result: the two throwing helpers, the whole Result<void>
 * specialization, and the explicit instances that the header declares extern.
 */
#include "tessaron/core/Result.h"

#include <stdexcept>

namespace tessaron {

void detail::throwResultHasNoValue() { throw std::runtime_error("Result does not contain a value, operation failed."); }

void detail::throwResultHasNoError() {
    throw std::runtime_error("Result does not contain an error, operation was successful.");
}

Result<void>::Result() : content(std::in_place_index<0>) {}

Result<void>::Result(Error error) : content(std::in_place_index<1>, std::move(error)) {}

bool Result<void>::isSuccess() const { return content.index() == 0; }

bool Result<void>::isError() const { return content.index() == 1; }

std::monostate Result<void>::value() const {
    if (content.index() != 0) {
        detail::throwResultHasNoValue();
    }
    return {};
}

Error Result<void>::error() const {
    if (content.index() != 1) {
        detail::throwResultHasNoError();
    }
    return std::get<1>(content);
}

// A failure builds a fresh Error from the message alone, so nothing but the message is carried
// into the TSAny result.
Result<TSAny> Result<void>::toAny() const {
    if (isError()) {
        return Result<TSAny>(Error(std::get<1>(content).message));
    }
    return Result<TSAny>(TSAny());
}

// These explicit definitions build the four instances here, once, matching the header's extern
// declarations, so other units never instantiate them.
template class Result<TSAny>;
template class Result<unsigned int>;
template class Result<std::string>;
template class Result<TessaronObject*>;

} // namespace tessaron
