// The values that travel between the window and its service tasks: what a
// job carries from stage to stage, the one message each service task sends
// back, and how every task makes its service client.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/messages.h"
#include "app/paid_run.h"
#include "equipment/catalog_bundle.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/result.h"
#include "protocol/account_replies.h"
#include "records/record.h"
#include "service/credentials.h"
#include "service/quote.h"
#include "service/saved_run.h"
#include "service/service_client.h"
#include "service/service_error.h"
#include "service/user_message.h"

namespace kavrin::app {

// What a job carries to prove that its source files did not change.
struct SourceSnapshot {
  std::string fingerprint;
  SourceMap sources;
};

// Records of a fresh job waiting for the equipment catalogue.
struct PreparedJob {
  std::vector<records::Record> records;
  std::shared_ptr<const grouper::GrouperTables> tables;
  std::shared_ptr<const grouper::CodeTable> codes;
  SourceSnapshot sources;
  // The selection's evidence as the records task prepared it; none: the
  // quote prepares it.
  std::shared_ptr<journal::PreparedEvidenceMap> evidence;
};

// A quoted job waiting for its reservation.
struct QuotedJob {
  std::vector<records::Record> records;
  SourceSnapshot sources;
  std::shared_ptr<service::QuotedSelection> quote;
};

// A run that can start: the opened service run, its records and whether it
// continues a saved one.
struct ReadyRun {
  std::shared_ptr<service::ServiceRun> run;
  std::vector<records::Record> records;
  bool continued = false;
};

// The one message of a service task. Variants in this order.
struct ServiceTaskEvent {
  struct QuoteReady {
    std::vector<records::Record> records;
    SourceSnapshot sources;
    std::shared_ptr<service::QuotedSelection> quote;
  };
  struct CatalogReady {
    equipment::CatalogPin pin;
  };
  struct RunReady {
    ReadyRun ready;
  };
  struct RunFailed {
    std::string creation_key;
    service::UserMessage message;  // its detail is the creation key
    // The journal predates the service, or the service was restored: the
    // saved requests of the run will not be sent again.
    bool service_reset = false;
  };
  struct SignInFinished {
    std::optional<service::UserMessage> message;
    std::optional<protocol::Account> account;  // present exactly on success
  };
  struct AccountRefreshed {
    std::optional<service::UserMessage> notice;
    protocol::Account account;
  };
  struct AccountRefreshFailed {
    service::UserMessage message;
    bool credentials_rejected = false;
  };
  struct SavedRunClosed {
    std::string creation_key;
  };
  struct TaskFailed {
    service::UserMessage message;
  };
  // How a collected service run ended when it can go on (its lease lapsed,
  // the disk was full); none when it did not stop so.
  struct RunStopped {
    std::optional<RunStop> stop;
  };
  std::variant<QuoteReady, CatalogReady, RunReady, RunFailed, SignInFinished, AccountRefreshed,
               AccountRefreshFailed, SavedRunClosed, TaskFailed, RunStopped>
      value;
};

// How every service task makes its client. The product loads the stored
// credentials (the environment pair, else the file) and builds a client on
// the system's trust roots; tests point both at the fake service.
struct ClientFactory {
  std::function<Result<service::ServiceCredentials, service::CredentialsError>()> load;
  std::function<Result<service::ServiceClient, service::ServiceError>(service::ServiceCredentials)> create;
  // The endpoint of credentials typed into the sign-in window.
  std::string default_endpoint;
};

// load_service_credentials, ServiceClient::create and the built-in endpoint.
ClientFactory product_client_factory();

// The stored credentials turned into a client, or the message for the user
// (connect_service through the factory). Sends nothing.
Result<service::ServiceClient, service::UserMessage> connect_with(const ClientFactory& clients);

}  // namespace kavrin::app
