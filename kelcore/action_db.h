#pragma once

#include <functional>
#include <initializer_list>
#include <optional>

#include "kel/container.h"
#include "kel/ip_address.h"
#include "kel/types.h"
#include "kelcore/action_description.h"
#include "kelcore/call_origin.h"

class KelMetricsPage;

/// Handles one action call: reads its arguments from the container and leaves its results in it. 0 is
/// success. Runs on the caller's thread (local call) or on a worker of the HTTP server (call from another
/// device), concurrently with itself.
using KelActionHandler = std::function<unsigned int(KelContainer*)>;

// The action database of the process. All operations may be called from any thread.

/// The name by which the action with `signature`, "Name (type name, …)", is called: what stands before the
/// parenthesis, without blanks around it.
KelString ActionNameOfSignature(const KelString& signature);

/// Registers an action by its description. A second registration of a name replaces the first. `handle` names
/// the module (the text that its registration received).
void ActionDbRegisterAction(const KelActionDescription& description, KelActionHandler handler,
                            const char* handle);

/// An action of an object: the function that handles it, a member of `Owner` or one that takes it, and what
/// it is.
template <class Owner>
struct KelActionOf {
    std::function<unsigned int(Owner&, KelContainer*)> handler;
    KelActionDescription description;
};

/// Registers actions of `owner`, which outlives their registration.
template <class Owner>
void ActionDbRegisterActions(Owner& owner, const char* handle,
                             std::initializer_list<KelActionOf<Owner>> actions) {
    for (const KelActionOf<Owner>& action : actions)
        ActionDbRegisterAction(
            action.description,
            [&owner, call = action.handler](KelContainer* arguments) { return call(owner, arguments); },
            handle);
}

/// Removes every action registered with `handle`. Calls in progress end normally; the call waits for them, so
/// it must not be made from a handler.
void ActionDbUnregisterAll(const char* handle);

bool ActionDbIsActionRegistered(const KelString& actionName);

/// True when there is such an action and a caller of these classes may call it.
bool ActionDbAdmits(const KelString& actionName, KelCallers caller);

/// True for an action that changes something for an operator (KelActionDescription::changes); nothing when
/// there is no such action.
std::optional<bool> ActionDbChanges(const KelString& actionName);

/// The descriptions of all actions, sorted by name: for each a container as DescribeAction makes it, with the
/// text Module.
KelVector<KelContainer> ActionDbListActions();

/// Adds how many calls were made from outside, and refused.
void ActionDbCollectMetrics(KelMetricsPage& page);

/// Calls an action. `container` carries the arguments in and the results out.
///
/// `source`: name of the caller for the log, or null. `deviceUrl`: empty for this device, else
/// "http://user:password@host:port" (a path behind it is ignored). `flags`: reserved, 0. `connectTimeout`,
/// `callTimeout`: seconds, -1 for the defaults (10 to connect; 60 for the answer). `localAddress`: when not
/// null, receives this device's end of the connection that carried a remote call. Result: the action's own
/// code, or one of kelcore/error_codes.h when it could not be called. Never throws; what a handler throws
/// gives kKelErrorInternal. Hold no lock that the callee may need; a remote call blocks on the network.
unsigned int ActionDbInvokeContainer(const char* source, const KelString& deviceUrl,
                                     const KelString& actionName, KelContainer& container, unsigned int flags,
                                     int connectTimeout, int callTimeout, IpAddress* localAddress);

/// Calls an action of this device: as ActionDbInvokeContainer with an empty device URL and the default
/// time-outs.
unsigned int CallLocal(const KelString& actionName, KelContainer& container);

/// The same on the device at the call URL "http://user:password@host:port".
unsigned int CallDevice(const KelString& deviceUrl, const KelString& actionName, KelContainer& container);

/// Calls an action of this device for a caller from outside, which its description must admit: the one place
/// where calls are refused. A refused caller gets the description's `refusal` and a text Message; the log has
/// a line when that begins and one when it ends. The origin goes along in the arguments in place of any that
/// stands there; the results have none.
unsigned int CallLocalFor(const KelCallOrigin& origin, const KelString& actionName, KelContainer& container);

/// The same for the other end of a connection, which calls itself `operatorName`.
unsigned int CallLocalFor(const KelPeer& peer, const KelString& operatorName, const KelString& actionName,
                          KelContainer& container);
