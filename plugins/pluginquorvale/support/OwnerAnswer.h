#ifndef MAVRIN_QUORVALE_OWNERANSWER_H
#define MAVRIN_QUORVALE_OWNERANSWER_H

#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>

#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/RequestForm.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Quorvale {
namespace OwnerAnswer {

enum class Source
{
    Query,
    Body
};

inline int formNumber(const Poco::Net::HTMLForm& form, const std::string& key, int whenMissing)
{
    return form.has(key) ? Mavrin::Util::RequestForm::toNumber(form.get(key)) : whenMissing;
}

// The "<result>" document of a failed operation.
inline std::string failed(const std::string& operation)
{
    return Mavrin::Util::HTTP::getXMLResult(operation, false, "");
}

// Reads the form from the query or the body and answers what `build` makes
// from it; a missing parameter answers `whenMissing`.
template <typename Build>
void answer(const Responder& responder, Responder::MessagePtr& request, Source source,
            const std::string& whenMissing, Build build)
{
    std::string text;
    Poco::Net::HTMLForm form;
    if (source == Source::Query)
        Mavrin::Util::RequestForm::fromQuery(request, form);
    else
        Mavrin::Util::RequestForm::fromBody(request, form);
    try
    {
        text = build(form);
    }
    catch (Poco::NotFoundException&)
    {
        text = whenMissing;
    }
    responder.sendSyncResponse(request, text);
}

// The same for a request only the owner may make.
template <typename Build>
void send(const Responder& responder, Responder::MessagePtr& request, Source source,
          const std::string& whenMissing, Build build)
{
    if (responder.checkOwner(request))
        answer(responder, request, source, whenMissing, build);
}

} // namespace OwnerAnswer
} // namespace Quorvale
} // namespace Mavrin

#endif
