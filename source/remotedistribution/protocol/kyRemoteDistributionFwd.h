#ifndef KYREMOTEDISTRIBUTIONFWD_H
#define KYREMOTEDISTRIBUTIONFWD_H

// Classes of the remote-distribution library that headers name only by
// pointer or reference (the encoder and transport interfaces are declared
// in kyDistributionFwd.h, since the distribution library's channel
// interface names them too).

class kyDistDefaultCompressor;
class kyDistDefaultEncoder;
class kyDistEncoderInterface;
class kyDistProtocolMessageHeader;
class kyDistTransportInterface;

#endif
