// Compiles with one warning (an unused variable) and nothing else wrong.
int kyWarningsFailValue()
{
    int unused = 1;
    return 2;
}
