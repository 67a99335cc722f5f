#ifndef KYDISTPGMSIDE_H
#define KYDISTPGMSIDE_H

// One side of ZeroMQ PUB/SUB over PGM reliable multicast (epgm://), the
// peer of the benchmarks over multicast in network namespaces: a PUB socket
// sending to one group and a SUB socket, subscribed to everything, reading
// another, both on the given interface address.

#include <zmq.h>

#include <string>

/// A PUB and a SUB socket of one side over epgm, in a context made inside
/// the side's namespace (its I/O thread stays there).
struct PgmSide
{
    void* context = nullptr;
    void* pub = nullptr;
    void* sub = nullptr;
    bool ready = false;

    PgmSide(const char* address, const char* out, const char* in)
    {
        context = zmq_ctx_new();
        pub = zmq_socket(context, ZMQ_PUB);
        sub = zmq_socket(context, ZMQ_SUB);
        const int rate = 1000000; // kbit/s: the default (100) would pace the burst
        const int unlimited = 0;
        const int timeout = 30000;
        zmq_setsockopt(pub, ZMQ_RATE, &rate, sizeof(rate));
        zmq_setsockopt(sub, ZMQ_RATE, &rate, sizeof(rate));
        zmq_setsockopt(pub, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
        zmq_setsockopt(sub, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
        zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
        const std::string self(address);
        ready = zmq_connect(pub, ("epgm://" + self + ";" + out).c_str()) == 0 &&
                zmq_connect(sub, ("epgm://" + self + ";" + in).c_str()) == 0;
    }
    ~PgmSide()
    {
        const int linger = 0;
        zmq_setsockopt(pub, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(pub);
        zmq_close(sub);
        zmq_ctx_term(context);
    }
};

#endif
