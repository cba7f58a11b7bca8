// Each seam header stands on its own and declares an abstract class.
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/ai_provider_adapter.h"
#include "core/services/interfaces/authentication_servicing.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/cloud_record_transport.h"
#include "core/services/interfaces/credential_store.h"
#include "core/services/interfaces/date_providing.h"
#include "core/services/interfaces/http_transport.h"
#include "core/services/interfaces/notion_servicing.h"
#include "core/services/interfaces/selection_reading.h"
#include "core/services/interfaces/uuid_providing.h"

#include <gtest/gtest.h>
#include <type_traits>

using namespace tt;

// Each static_assert stops the build if an interface becomes instantiable or loses its virtual
// destructor. The destructor matters because deleting an implementation through a pointer to its
// interface is undefined behaviour without one.
TEST(ServiceInterfaces, areAbstractWithVirtualDestructors)
{
    // Both traits need a complete class type, so the header has to define the interface and not
    // just declare its name. is_abstract_v holds only while at least one pure virtual function is
    // left without an implementation.
    static_assert(std::is_abstract_v<AccountRecordRepository> && std::has_virtual_destructor_v<AccountRecordRepository>);
    static_assert(std::is_abstract_v<AIProviderAdapter> && std::has_virtual_destructor_v<AIProviderAdapter>);
    static_assert(std::is_abstract_v<AuthenticationServicing> && std::has_virtual_destructor_v<AuthenticationServicing>);
    static_assert(std::is_abstract_v<CaptureRepository> && std::has_virtual_destructor_v<CaptureRepository>);
    static_assert(std::is_abstract_v<CloudRecordTransport> && std::has_virtual_destructor_v<CloudRecordTransport>);
    static_assert(std::is_abstract_v<CredentialStore> && std::has_virtual_destructor_v<CredentialStore>);
    static_assert(std::is_abstract_v<DateProviding> && std::has_virtual_destructor_v<DateProviding>);
    static_assert(std::is_abstract_v<HTTPTransport> && std::has_virtual_destructor_v<HTTPTransport>);
    static_assert(std::is_abstract_v<NotionServicing> && std::has_virtual_destructor_v<NotionServicing>);
    static_assert(std::is_abstract_v<SelectionReading> && std::has_virtual_destructor_v<SelectionReading>);
    static_assert(std::is_abstract_v<UUIDProviding> && std::has_virtual_destructor_v<UUIDProviding>);
    // Gives the test something to report at run time; the checks above were already settled when
    // the code compiled.
    SUCCEED();
}
