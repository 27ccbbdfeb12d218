/*
 * Builds the default settings of one mapped serial port for a newly added unit; every field not
 * set here starts at zero.
 */
#include "com_records.h"

const uint32_t com_baud_rates[COM_BAUD_COUNT] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                                 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

ComPortRecord default_com_port(uint16_t com_index)
{
    ComPortRecord p;
    std::memset(&p, 0, sizeof p);
    p.com_index = com_index;
    p.PortFlag = 1;
    p.baud = COM_BAUD_9600;
    p.data_bits = 3;
    p.NetTimeOut = 5000;
    p.joiner_flags = JOIN_DEFAULT;
    return p;
}
