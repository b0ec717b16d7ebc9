/*
 * Registers a float property on a TessaronObject as a description map whose getter and setter wrap
 * the caller's get and set, and the setter validates the incoming TSAny before set ever sees it.
 */
#include "tessaron/nodes/FloatProperty.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <utility>

namespace tessaron {

void registerFloatProperty(TessaronObject& object, const std::string& name, const std::string& text,
                           FloatPropertyRange range, std::function<float()> get, std::function<void(float)> set) {
    namespace key = description::key;
    // get and set are moved into the stored lambdas and name is copied, so the registered property
    // keeps working after this call's arguments are gone.
    object.registerProperty(
        name, TSAnyMap{{key::type, TSAny(description::type::floating)},
                       {key::description, TSAny(text)},
                       {key::min, TSAny(range.min)},
                       {key::max, TSAny(range.max)},
                       {key::defaultValue, TSAny(range.defaultValue)},
                       {key::getter, TSAny(TSAny::Getter([get = std::move(get)]() { return TSAny(get()); }))},
                       {key::setter, TSAny(TSAny::ResultSetter([name, set = std::move(set)](const TSAny& value) {
                            // finiteNumberFor converts the TSAny and reports, under the property's
                            // name, a value it cannot accept.
                            const Result<float> number = finiteNumberFor<float>(name, value);
                            if (number.isError()) {
                                // The error is passed on unchanged, and set is skipped, so the
                                // stored value stays as it was.
                                return Result<void>(number.error());
                            }
                            set(number.value());
                            return Result<void>();
                        }))}});
}

} // namespace tessaron
