/* The peer of the managed host's benchmark: the cheapest call a host can
   make through P/Invoke, a C function that returns its argument. */
double kyBridgeBenchPeer_identity(double value);

double kyBridgeBenchPeer_identity(double value)
{
    return value;
}
