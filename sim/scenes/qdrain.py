"""The receiver's master, slave and GNSS programs leave messages in their
queues; qdrain empties them."""
from sim.receiver import GNSS, MTOS, STOM, Queue
from sim.scenes import say, show


def scene(board):
    mtos, stom, gnss = Queue(MTOS), Queue(STOM), Queue(GNSS)
    for i in range(2):
        mtos.send(0x100 + i, i)
    stom.send(0x201, 7)
    for i in range(3):
        gnss.send(0x300 + i, 100 + i)
    gnss.send(0x3FF, text=bytes(1500))
    say("master, slave and GNSS programs queued 2, 1 and 4 messages (the last GNSS one too long to take)")
    show(board.run("qdrain"))
    say(f"left in the queues: {mtos.waiting()}, {stom.waiting()}, {gnss.waiting()}")
