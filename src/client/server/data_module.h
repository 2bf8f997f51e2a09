#pragma once

// The data module: every table the program works on, as client datasets filled by the
// server's providers, with their data sources, and the remoting components that carry the
// traffic — the two messages, the three channels, the dataset connection and the service
// client. It lives for the whole run; every login attempt re-targets the channel of the
// profile's protocol and rebuilds UMServer (the transport set-up of the connection layer),
// so the components keep their design settings otherwise. Every component here is owned by
// the module; the dataset connection, the datasets and the service client hold references
// to them.

#include <memory>

#include "client/server/dataset_connection.h"
#include "client/server/kwvum_server_intf.h"
#include "dataset/client_dataset.h"
#include "remoting/http_channel.h"
#include "remoting/message.h"
#include "remoting/tcp_channel.h"
#include "remoting/udp_channel.h"

namespace tovra::client::server {

class TfrmDmUMClient {
 public:
  TfrmDmUMClient();
  ~TfrmDmUMClient();
  TfrmDmUMClient(const TfrmDmUMClient&) = delete;
  TfrmDmUMClient& operator=(const TfrmDmUMClient&) = delete;

  // The reconcile handler of cdsRole and cdsRoles: it reports nothing and keeps the
  // proposed action, so a refused row stays unsent in the change log (Apply then names it).
  static void cdsRolesReconcileError(dataset::ClientDataSet& dataset,
                                     const dataset::ReconcileError& error,
                                     dataset::ReconcileAction& action);

  // The datasets in the order the session start opens them, then the three it leaves
  // closed. Pointers into the members below.
  dataset::ClientDataSet* const* AllDataSets() const { return all_; }
  static constexpr int kDataSetCount = 10;

  // Declared before their users: the dataset connection and UMServer refer to them and are
  // destroyed first.
  remoting::BinMessage roBinMessage;
  remoting::PostMessage roPostMessage;
  remoting::TcpClientChannel roTCPChannel;
  remoting::UdpClientChannel roUDPChannel;
  remoting::HttpClientChannel roHTTPChannel;

  // Binary message over HTTP until a profile chooses otherwise.
  DatasetConnection RODataSnapConnection;

  // Empty until the first login attempt builds one.
  std::shared_ptr<IrodmKWVUMServer> UMServer;

  // Before the data sources, which detach from them when they go.
  dataset::ClientDataSet cdsCatalogue;   // the TOVRA databases
  dataset::ClientDataSet cdsRole;        // roles
  dataset::ClientDataSet cdsPrivileg;    // privilege levels
  dataset::ClientDataSet cdsRoles;       // user-role links
  dataset::ClientDataSet cdsPrivilegs;   // role-level links
  dataset::ClientDataSet cdsUser;        // user accounts; deleted ones filtered out
  dataset::ClientDataSet cdsRights;      // role-database links
  dataset::ClientDataSet cdsUserRights;  // effective level per user and database
  dataset::ClientDataSet cdsDBA_User;    // the database server's accounts; never opened
  dataset::ClientDataSet cdsUser4Role;   // the users of one role (parameter AROLE)

  dataset::DataSource dsCatalogue{&cdsCatalogue};
  dataset::DataSource dsRole{&cdsRole};
  dataset::DataSource dsPrivileg{&cdsPrivileg};
  dataset::DataSource dsRoles{&cdsRoles};
  dataset::DataSource dsPrivilegs{&cdsPrivilegs};
  dataset::DataSource dsUser{&cdsUser};
  dataset::DataSource dsRights{&cdsRights};
  dataset::DataSource dsUserRights{&cdsUserRights};
  dataset::DataSource dsUser4Role{&cdsUser4Role};

  // Persistent fields.
  dataset::Field* cdsUserRightsUSERNAME = nullptr;
  dataset::Field* cdsUserRightsID = nullptr;
  dataset::Field* cdsUserRightsNAME = nullptr;
  dataset::Field* cdsUserRightsMAX_OF_ID = nullptr;
  dataset::Field* cdsUser4RoleUSERNAME = nullptr;
  dataset::Field* cdsUser4RoleNAME = nullptr;

 private:
  dataset::ClientDataSet* all_[kDataSetCount];
};

}  // namespace tovra::client::server
