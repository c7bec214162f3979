# A TCP port that carries bytes to a PostgreSQL Unix socket at RATE bytes/s
# towards the server (a slow link), for measuring how fast Cancel acts.
import asyncio, sys, time
PORT, SOCK, RATE = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])

async def pump(reader, writer, rate):
    try:
        while True:
            data = await reader.read(1024 if rate else 65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
            if rate:
                await asyncio.sleep(len(data) / rate)
    except Exception:
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass

async def handle(cr, cw):
    sr, sw = await asyncio.open_unix_connection(SOCK)
    await asyncio.gather(pump(cr, sw, RATE), pump(sr, cw, 0))

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", PORT)
    async with server:
        await server.serve_forever()

asyncio.run(main())
