// A library that exports no entry.
extern "C" int VEXA_LOAD_PLUGIN_misspelt(int value)
{
    return value;
}
