"""Ratios of commands measured in rounds (A, B, A, B ...): the median of the
per-round ratios with their least and greatest, so that a change in the
machine's load during a run falls on both sides of a round alike and shows
as spread rather than as a moved median."""
import statistics


def spread(values):
    values = list(values)
    return {"median": statistics.median(values), "least": min(values), "greatest": max(values)}


def ratio(over, under):
    """Per-round ratios of two equally long lists of times taken in the same rounds."""
    if len(over) != len(under) or not over:
        raise ValueError("ratio: the two sides were not measured in the same rounds")
    return spread(a / b for a, b in zip(over, under))

