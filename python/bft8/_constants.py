"""Constants shared by both bindings; their values are those of bft8x.h (and, for the protocols, of
bft8.h)."""

FT8 = 0
FT4 = 1
PROTOCOLS = {FT8: "FT8", FT4: "FT4"}

# Which decoder a Decoder runs (Decoder(decoder=...)) and which one found a record (Record.decoder).
DECODER_BEST = 0   # the strongest decoder the library has for the protocol
DECODER_BASIC = 1  # the spectrogram decoder of bft8.decode (FT8 and FT4)
DECODER_DEEP = 2   # the deep decoder of bft8.decode2 and its successors

# What a decode assumed beyond the signal (Record.ap).
AP_NONE = 0        # decoded from the signal alone
AP_MY_CALL = 1     # own callsign assumed as the first callsign
AP_BOTH_CALLS = 2  # own callsign first and the worked station's second
AP_REPLY = 3       # matched as a whole expected reply of the contact
AP_CQ = 4          # assumed to be a CQ call (with or without a modifier)
AP_PREDICTED = 5   # streams: the next step of a contact heard in the slots before

# Where the contact with the worked station stands, seen from the own station (Decoder.set_contact):
# which of his messages to the own callsign come next.
CONTACT_NONE = 0               # not known: every message of the contact (the default)
CONTACT_CALLED_CQ = 1          # I called CQ: his call to me with his grid
CONTACT_SENT_GRID = 2          # I answered with my grid: his report
CONTACT_SENT_REPORT = 3        # I sent a report: his R and report
CONTACT_SENT_ROGER_REPORT = 4  # I sent R and a report: his RRR, RR73 or 73
CONTACT_SENT_RR73 = 5          # I sent RRR or RR73: his 73
CONTACT_STATES = {CONTACT_NONE: "none", CONTACT_CALLED_CQ: "called-cq", CONTACT_SENT_GRID: "sent-grid",
                  CONTACT_SENT_REPORT: "sent-report", CONTACT_SENT_ROGER_REPORT: "sent-roger-report",
                  CONTACT_SENT_RR73: "sent-rr73"}
