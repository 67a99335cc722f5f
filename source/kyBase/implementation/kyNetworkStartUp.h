#ifndef KYNETWORKSTARTUP_H
#define KYNETWORKSTARTUP_H

/// The one-time network start-up every socket and host lookup passes
/// through: under the process-wide start-up lock (re-entrant), the first call
/// marks the network started and then resolves the machine's host name into
/// the local host information (getHostInfo()). Later calls return at once.
void kyStartUpNetwork();

#endif
