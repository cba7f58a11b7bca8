/*
 * Builds the client: transport, base address and limiter move into the requester, while the client
 * itself keeps the date provider.
 */
#include "core/notion/notion_client.h"

#include "core/notion/notion_payload_builder.h"

namespace tt {

NotionClient::NotionClient(std::shared_ptr<HTTPTransport> transport, Url baseURL,
                           std::shared_ptr<DateProviding> dateProvider, std::shared_ptr<notion::NotionRateLimiter> limiter)
    : requester_(std::move(transport), std::move(baseURL), std::move(limiter)), dateProvider_(std::move(dateProvider))
{
}

} // namespace tt
